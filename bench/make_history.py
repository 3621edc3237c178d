#!/usr/bin/python3
"""Writes a history of N text clips in the schema of an earlier version, for the benchmarks.

The schema is the one the migrations of src/database/migrations.cpp up to VERSION build (8: the
last one with a single full-text index; the program migrates it at its next start, which is what
an upgrade does). Texts are words of a few syllables drawn with a Zipf-like skew, 20 to 1,000
characters (log-uniform, so most are short, as copies are), one second apart, 1% pinned; every
clip also holds the word "common" (the figures' common word) among its first three, and one clip
in 100,000 the word "rareword".

Usage: bench/make_history.py OUT.db N [VERSION]
"""

import math
import os
import random
import re
import sqlite3
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BASE_TIME = 1767225600  # 2026-01-01T00:00:00Z


def migrations(version):
    src = open(os.path.join(HERE, "..", "src", "database", "migrations.cpp")).read()
    out = []
    for m in re.finditer(r'\{(\d+), "([^"]*)",\s*R"sql\((.*?)\)sql"', src, re.S):
        if int(m.group(1)) <= version:
            out.append((int(m.group(1)), m.group(2), m.group(3)))
    return out


def main():
    path, n = sys.argv[1], int(sys.argv[2])
    version = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    rng = random.Random(42)
    syl = ["ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "pe", "da",
           "gri", "stu", "bel", "ton", "mar", "quo", "zen", "fir", "lap", "dex"]
    words = set()
    while len(words) < 4000:
        words.add("".join(rng.choice(syl) for _ in range(rng.randint(1, 4))))
    words = sorted(words)
    weights = [1.0 / (i + 1) for i in range(len(words))]
    cum = []
    total = 0.0
    for w in weights:
        total += w
        cum.append(total)

    # A pool of texts, each made unique by the clip's number: writing a million clips costs the
    # database's indexing, not the making of texts.
    pool = []
    for _ in range(20000):
        length = int(math.exp(rng.uniform(math.log(20), math.log(1000))))
        picked = rng.choices(words, cum_weights=cum, k=length // 6 + 2)
        picked[rng.randrange(min(len(picked), 3))] = "common"
        pool.append(" ".join(picked)[: max(length, 20)])

    def text(i):
        t = "n%d %s" % (i, pool[rng.randrange(len(pool))])
        return "rareword " + t if i % 100000 == 50000 else t

    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    db = sqlite3.connect(path, isolation_level=None)
    db.execute("PRAGMA journal_mode = WAL")
    db.execute("PRAGMA synchronous = OFF")
    db.execute("CREATE TABLE IF NOT EXISTS schema_migrations ( version INTEGER PRIMARY KEY, "
               "description TEXT NOT NULL DEFAULT '', applied_at TEXT NOT NULL DEFAULT '' ) STRICT")
    for v, desc, sql in migrations(version):
        db.executescript(sql)
        db.execute("INSERT INTO schema_migrations VALUES (?, ?, '2026-01-01T00:00:00Z')", (v, desc))
    db.execute(f"PRAGMA user_version = {version}")
    db.execute("BEGIN")
    for i in range(n):
        t = text(i)
        at = BASE_TIME + i
        db.execute("INSERT INTO clips (type, content, hash, is_favorite, created_at) "
                   "VALUES ('text', ?, ?, ?, strftime('%Y-%m-%dT%H:%M:%SZ', ?, 'unixepoch'))",
                   (t, "h%d" % i, 1 if rng.random() < 0.01 else 0, at))
        if i % 50000 == 49999:
            db.execute("COMMIT")
            db.execute("BEGIN")
    db.execute("COMMIT")
    db.execute("UPDATE settings SET value = ? WHERE key = 'max_history'", (str(n),))
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    db.close()
    os.chmod(path, 0o600)


if __name__ == "__main__":
    main()
