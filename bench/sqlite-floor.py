# The floor under a page read: SQLite's own time for the same statements on the
# same store file, through the system's SQLite library (the one the host's SQL
# plugin links), each statement stepped to its last row, one after the other as
# the host's single connection runs them.
#   python3 bench/sqlite-floor.py <store file> <statements.json> <rounds>
# statements.json: [{"query": "...", "values": [...]}]; "$k" takes values[k-1].
import json
import sqlite3
import sys
import time

store, statements_file, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
statements = json.load(open(statements_file))
connection = sqlite3.connect(f"file:{store}?mode=ro", uri=True)
totals = []
rows = 0
for _ in range(rounds):
    started = time.perf_counter()
    rows = 0
    for statement in statements:
        values = {str(index + 1): value for index, value in enumerate(statement["values"])}
        rows += len(connection.execute(statement["query"], values).fetchall())
    totals.append((time.perf_counter() - started) * 1000)
totals.sort()
print(json.dumps({"median": totals[len(totals) // 2], "statements": len(statements), "rows": rows}))
