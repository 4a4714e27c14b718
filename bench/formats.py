"""Reading and writing CSV and YAML of 1, 10 and 20 MB: the time per MB
should not grow with the size. A YAML alias bomb must fail at once.

    python bench/formats.py [--quick]     # --quick: 1 and 10 MB
"""
import sys
import time

from kolm import DataWeaveEvaluationError, VellDataWeaveRuntime
from timing import timed

COUNT = "%dw 2.0\n---\nsizeOf(payload)"
CSV_OUT = "%dw 2.0\noutput application/csv\n---\npayload"
YAML_OUT = "%dw 2.0\noutput application/yaml\n---\npayload"


def csv_text(megabytes):
    row = '{i},"Smith, Ann {i}",12 High St,"said ""hi""\nand left",42.50\n'
    count = megabytes * 1024 * 1024 // len(row.format(i=100000))
    return "id,name,street,note,amount\n" + "".join(row.format(i=i) for i in range(count)), count


def yaml_text(megabytes):
    item = ("- id: {i}\n  name: 'Customer {i}'  # quoted\n  tags: [a, b, c]\n"
            "  active: true\n  note: |\n    first line\n    second line\n")
    count = megabytes * 1024 * 1024 // len(item.format(i=100000))
    return "".join(item.format(i=i) for i in range(count)), count


def alias_bomb(levels=12):
    lines = ['a0: &a0 ["x", "x", "x", "x", "x", "x", "x", "x", "x", "x"]']
    for n in range(1, levels):
        refs = ", ".join([f"*a{n - 1}"] * 10)
        lines.append(f"a{n}: &a{n} [{refs}]")
    return "\n".join(lines) + "\n"


def main():
    sizes = (1, 10) if "--quick" in sys.argv else (1, 10, 20)
    runtime = VellDataWeaveRuntime(allow_legacy_fallback=False)
    print("milliseconds per MB")
    print(f"  {'size MB':>8} {'csv read':>10} {'csv r+w':>10} {'yaml read':>10} {'yaml r+w':>10}")
    for mb in sizes:
        csv, rows = csv_text(mb)
        csv_read, n = timed(lambda: runtime.execute(COUNT, csv, payload_format="csv"))
        assert n == rows
        csv_both, _ = timed(lambda: runtime.execute(CSV_OUT, csv, payload_format="csv"))
        yaml, items = yaml_text(mb)
        yaml_read, n = timed(lambda: runtime.execute(COUNT, yaml, payload_format="yaml"))
        assert n == items
        yaml_both, _ = timed(lambda: runtime.execute(YAML_OUT, yaml, payload_format="yaml"))
        print(f"  {mb:8} {csv_read / mb * 1000:10.1f} {csv_both / mb * 1000:10.1f}"
              f" {yaml_read / mb * 1000:10.1f} {yaml_both / mb * 1000:10.1f}")
    start = time.perf_counter()
    try:
        runtime.execute(COUNT, alias_bomb(), payload_format="yaml")
        raise SystemExit("the alias bomb was read")
    except DataWeaveEvaluationError as error:
        print(f"alias bomb refused in {(time.perf_counter() - start) * 1000:.1f} ms: {error}")


if __name__ == "__main__":
    main()
