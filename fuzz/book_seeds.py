#!/usr/bin/env python3
"""Seeds for fuzz/book_fuzz: small books made by python's sqlite3, written in the target's
input format (first byte 0: a database; 2: two bytes giving the database's length in steps
of 64 bytes, the database, then its write-ahead log). Usage: book_seeds.py DIR"""
import os
import sqlite3
import sys
import tempfile

SCHEMA = """
CREATE TABLE meta(key, value);
CREATE TABLE documents(rowid_ INTEGER PRIMARY KEY, document_id, title, metadata, deleted);
CREATE TABLE chunks(source_id, document_rowid, build_id, section_id, ordinal, kind, flags,
  heading_text, heading_path, text, char_start, char_end, idents, content_hash, alive);
"""


def fill(c, long_text):
    c.executescript(SCHEMA)
    c.execute("INSERT INTO meta VALUES ('slug', 'seed'), ('name', 'Seed \u2014 Part 1')")
    c.execute("INSERT INTO documents VALUES (1, 'd1', 'Animals', '{\"k\": 1}', 0)")
    texts = ["A dog sleeps all day long.", "Running water is cold.",
             "The dog is running in the park.", "HashMap::insert grows the table.",
             long_text]
    for i, t in enumerate(texts):
        c.execute("INSERT INTO chunks VALUES (?, 1, 'b', 's1', ?, 'prose', '[]', 'H', "
                  "'[\"H\"]', ?, 0, ?, 'HashMap insert', ?, 1)",
                  ("c%d" % i, i + 1, t, len(t), i * 7919))
    c.execute("DELETE FROM chunks WHERE ordinal = 2")


def make(path, page_size, wal, vacuum):
    c = sqlite3.connect(path, isolation_level=None)
    c.execute("PRAGMA page_size=%d" % page_size)
    if vacuum:
        c.execute("PRAGMA auto_vacuum=FULL")
    if wal:
        c.execute("PRAGMA journal_mode=WAL")
        c.execute("PRAGMA wal_autocheckpoint=0")
    fill(c, "words of a long chunk " * (3 * page_size // 22 + 1))
    return c


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        for n, (page_size, vacuum) in enumerate([(4096, False), (512, True), (1024, False)]):
            path = os.path.join(tmp, "b%d.sqlite" % n)
            make(path, page_size, False, vacuum).close()
            with open(path, "rb") as f, open(os.path.join(out, "db-%d" % n), "wb") as o:
                o.write(b"\x00" + f.read())
        # A log kept beside the database: the connection stays open while both are copied.
        path = os.path.join(tmp, "wal.sqlite")
        c = make(path, 1024, True, False)
        with open(path, "rb") as f:
            db = f.read()
        with open(path + "-wal", "rb") as f:
            log = f.read()
        c.close()
        steps = len(db) // 64
        with open(os.path.join(out, "db-wal"), "wb") as o:
            o.write(b"\x02" + bytes([steps >> 8, steps & 255]) + db + log)


if __name__ == "__main__":
    main()
