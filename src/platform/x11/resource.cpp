#include "platform/x11/resource.h"

#include <xcb/res.h>

#include <cstdlib>
#include <memory>

namespace vellumix::x11::detail {
namespace {

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// What the client-id request selects by (a client, or a window's client, and the kinds of id
// wanted), named through the request's own declaration.
template <typename>
struct SelectorOf;
template <typename R, typename S>
struct SelectorOf<R(xcb_connection_t*, std::uint32_t, const S*)> {
  using type = S;
};
using Selector = SelectorOf<decltype(xcb_res_query_client_ids)>::type;

}  // namespace

bool SpeaksClientIds(xcb_connection_t* conn) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_res_id);
  if (ext == nullptr || ext->present == 0) return false;
  Reply<xcb_res_query_version_reply_t> version(xcb_res_query_version_reply(
      conn, xcb_res_query_version(conn, XCB_RES_MAJOR_VERSION, XCB_RES_MINOR_VERSION), nullptr));
  return version &&
         (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
}

std::uint32_t LocalClientPID(xcb_connection_t* conn, xcb_window_t window) {
  const Selector wanted{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_res_query_client_ids_reply_t> reply(
      xcb_res_query_client_ids_reply(conn, xcb_res_query_client_ids(conn, 1, &wanted), &error));
  std::free(error);
  if (!reply) return 0;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
       xcb_res_client_id_value_next(&it)) {
    // Which client the value is about and which kinds of id it holds; then the value's size.
    [[maybe_unused]] const auto& [id, bytes] = *it.data;
    if ((id.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0) continue;
    if (xcb_res_client_id_value_value_length(it.data) < 1) continue;
    return *xcb_res_client_id_value_value(it.data);
  }
  return 0;
}

}  // namespace vellumix::x11::detail
