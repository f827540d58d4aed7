# The floor under a page read: SQLite's own time for the same statements on the
# same store file, through the system's SQLite library (the one the host's SQL
# plugin links), each statement stepped to its last row, one after the other as
# the host's single connection runs them.
#   python3 bench/sqlite-floor.py <store file> <statements.json> <rounds>
# statements.json: [{"query": "...", "values": [...]}]; "$k" takes values[k-1].
# Prints the median of the whole list and of each statement, in milliseconds.
import json
import sqlite3
import sys
import time

store, statements_file, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
statements = json.load(open(statements_file))
connection = sqlite3.connect(f"file:{store}?mode=ro", uri=True)
totals = []
each = [[] for _ in statements]
rows = 0
for _ in range(rounds):
    started = time.perf_counter()
    rows = 0
    for index, statement in enumerate(statements):
        one = time.perf_counter()
        values = {str(index + 1): value for index, value in enumerate(statement["values"])}
        rows += len(connection.execute(statement["query"], values).fetchall())
        each[index].append((time.perf_counter() - one) * 1000)
    totals.append((time.perf_counter() - started) * 1000)
middle = lambda values: sorted(values)[len(values) // 2]
print(json.dumps({"median": middle(totals), "statements": len(statements), "rows": rows, "each": [middle(e) for e in each]}))
