# The manual page and the bash completion describe exactly the switches of the program's usage
# text: every switch is documented with its help text, and nothing else is.
source "$VX_PACKAGE_LIB"
bin=$ROOT/bin/vellumix

usage_switches "$bin" | sort >"$TMP/usage"
[ -s "$TMP/usage" ] || fail "--help lists no switches"

# The OPTIONS section as a reader sees it, one line per paragraph: each tag line ("--debug",
# "-h, --help") followed by its description.
zcat "$ROOT/share/man/man1/vellumix.1.gz" | groff -man -Tascii -rLL=2000n 2>/dev/null | col -bx |
  awk '/^[A-Z]/ { section = $0; next } section == "OPTIONS" && NF { sub(/^ +/, ""); print }' \
    >"$TMP/options"
awk '/^-/ { tag = $0; next } tag != "" { print tag "\t" $0; tag = "" }' "$TMP/options" >"$TMP/entries"

while IFS=$'\t' read -r name help; do
  line=$(awk -F'\t' -v tag="--$name" '$1 == tag { print $2 }' "$TMP/entries")
  if [ -z "$line" ]; then
    fail "the manual page does not document --$name"
  elif [ "${line#"$help"}" = "$line" ]; then
    fail "the manual page describes --$name as \"$line\", the usage text as \"$help\""
  else
    # The help text is a sentence of its own: what the page adds after it must not run on from
    # it ("...for the next start) While paused...").
    rest=${line#"$help"}
    case $help in *[.!?]) ;; *)
      [ -z "$rest" ] || [ "${rest:0:1}" = "." ] ||
        fail "the manual page runs --$name's help text into the next sentence: \"$line\"" ;;
    esac
  fi
done <"$TMP/usage"

# Every documented switch is one of the usage text's, or the help request.
cut -f1 "$TMP/entries" | tr ',' '\n' | sed 's/^ *//' | grep . | sort -u >"$TMP/documented"
{ sed 's/^\([^\t]*\)\t.*/--\1/' "$TMP/usage"; echo "-h"; echo "--help"; } | sort -u >"$TMP/known"
extra=$(comm -23 "$TMP/documented" "$TMP/known")
[ -z "$extra" ] || fail "the manual page documents switches the program lacks: $extra"
status=0
"$bin" --help >"$TMP/help" 2>"$TMP/help_err" || status=$?
[ "$status" -eq 0 ] || fail "-h/--help, which the page documents, exits with $status"
# Help asked for goes to standard output, where a pager reads it, and lists itself.
[ ! -s "$TMP/help_err" ] || fail "--help wrote on standard error: $(head -n3 "$TMP/help_err")"
grep -qx '  -h, --help' "$TMP/help" || fail "the usage text does not list -h, --help"

# The completion offers the same switches, and --help, for a first word starting with a dash;
# nothing after the first argument that is not a switch.
completion=$ROOT/share/bash-completion/completions/vellumix
complete_words() {
  bash --norc -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vellumix;
                  printf "%s\n" "${COMPREPLY[@]}"' _ "$completion" "$@" | { grep . || true; } | sort
}
{ sed 's/^\([^\t]*\)\t.*/--\1/' "$TMP/usage"; echo "--help"; } | sort -u >"$TMP/want"
complete_words vellumix - >"$TMP/offered"
diff -u "$TMP/want" "$TMP/offered" >&2 || fail "the completion offers other switches than --help lists"
[ "$(complete_words vellumix --deb)" = "--debug" ] || fail "--deb does not complete to --debug"
[ "$(complete_words vellumix --popup --v)" = "--version" ] || fail "second switch not completed"
[ -z "$(complete_words vellumix extra --v)" ] || fail "completed a switch after a non-switch"

# The commands: every command --help lists has its entry in the page's COMMANDS section, starting
# with the same help text, and nothing else is there; the completion offers exactly these names.
"$bin" --help 2>/dev/null | awk '
  /^  vellumix [a-z]/ { name = $2; next }
  /^    \t/ && name != "" { sub(/^    \t/, ""); print name "\t" $0; name = "" }' >"$TMP/commands"
[ -s "$TMP/commands" ] || fail "--help lists no commands"
zcat "$ROOT/share/man/man1/vellumix.1.gz" | groff -man -Tascii -rLL=2000n 2>/dev/null | col -bx |
  awk '/^[A-Z]/ { section = $0; next } section == "COMMANDS" && NF { sub(/^ +/, ""); print }' \
    >"$TMP/command_page"
while IFS=$'\t' read -r name help; do
  line=$(awk -v name="$name" 'found { print; exit } $1 == name { found = 1 }' "$TMP/command_page")
  if [ -z "$line" ]; then
    fail "the manual page does not document the command $name"
  elif [ "${line#"$help"}" = "$line" ]; then
    fail "the manual page describes $name as \"$line\", --help as \"$help\""
  fi
done <"$TMP/commands"
cut -f1 "$TMP/commands" | sort >"$TMP/command_names"
complete_words vellumix "" >"$TMP/offered_commands"
diff -u "$TMP/command_names" "$TMP/offered_commands" >&2 || fail "the completion offers other commands"
[ "$(complete_words vellumix --debug li)" = "list" ] || fail "li does not complete to list"
[ "$(complete_words vellumix list --form)" = "--format" ] || fail "list switches not completed"
[ "$(complete_words vellumix list --format j)" = "json" ] || fail "--format values not completed"

finish
