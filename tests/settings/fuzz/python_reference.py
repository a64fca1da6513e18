"""Compares the settings store's reading and layout with Python's json module
(json.loads, dict.update over the defaults, json.dumps with indent=2 and
ensure_ascii=False, CR LF), on seeded generated and mutated texts.

    python_reference.py FILTER SEED COUNT

FILTER is the built settings_text_filter. Texts whose record holds a lone
surrogate are skipped: Python cannot write those, the store writes them back
as their escapes. Whole numbers longer than Python's digit limit do not
occur in the generated texts.
"""
import json
import random
import subprocess
import sys

DEFAULTS = {"after_convert": "trash", "output_mode": "same_folder", "output_folder": "", "auto_close": False}


def reference(data: bytes) -> str:
    try:
        if data.startswith(b"\xef\xbb\xbf"):
            return "DAMAGED"
        doc = json.loads(data.decode("utf-8"))
        settings = dict(DEFAULTS)
        if isinstance(doc, dict):
            settings.update(doc)
        elif isinstance(doc, list):
            if not all(isinstance(e, list) and len(e) == 2 and isinstance(e[0], str) for e in doc):
                return "DAMAGED"
            settings.update(doc)
        elif doc != "":
            return "DAMAGED"
        text = json.dumps(settings, ensure_ascii=False, indent=2).replace("\n", "\r\n")
        text.encode("utf-8")
        return text
    except UnicodeEncodeError:
        return "SKIP"
    except (ValueError, RecursionError):
        return "DAMAGED"


def main() -> int:
    filter_path, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rnd = random.Random(seed)
    atoms = ['0', '-0', '1', '-12', '1.5', '1e5', '1E400', '-1e400', '1e-400', '-1e-400', '5e-324', '0.1',
             '1e16', '1e-5', '123456789012345678901234567890', 'NaN', 'Infinity', '-Infinity', 'Inf', '-NaN',
             'true', 'false', 'null', '""', '"a"', '"\\u00e9"', '"\\ud83d"', '"\\udc00"', '"\\ud83d\\ude00"',
             '"\\n\\t\\"\\\\\\/"', '"\u5909"', '"\\u0001"', '0.000123', '9999999999999998.0',
             '1.7976931348623157e308', '2.5e-7', '-0.0', '01', '1.', '.5', '"\x01"', '"\x7f"']

    def value(depth=0):
        r = rnd.random()
        if depth > 3 or r < 0.5:
            return rnd.choice(atoms)
        if r < 0.75:
            return '[' + ','.join(value(depth + 1) for _ in range(rnd.randint(0, 3))) + ']'
        keys = ['"a"', '"b"', '"after_convert"', '"auto_close"', '"x\\u0000"', '"\\ud800"']
        return '{' + ','.join(rnd.choice(keys) + ':' + value(depth + 1) for _ in range(rnd.randint(0, 4))) + '}'

    def document():
        r = rnd.random()
        if r < 0.7:
            keys = ['"a"', '"b"', '"after_convert"', '"output_mode"', '"auto_close"', '"extra"', '"\u30c6"']
            return '{' + ' ,\n '.join(rnd.choice(keys) + ' : ' + value(1) for _ in range(rnd.randint(0, 5))) + '}'
        if r < 0.85:
            return '[' + ','.join('[' + rnd.choice(['"a"', '"auto_close"', '1']) + ',' + value(1) + ']'
                                  for _ in range(rnd.randint(0, 3))) + ']'
        return value()

    compared = mismatches = damaged = 0
    for _ in range(count):
        data = bytearray(document().encode("utf-8"))
        if data and rnd.random() < 0.2:
            data[rnd.randrange(len(data))] = rnd.choice(b' \t\r\n{}[],:"\\\x00\xff\xc3\xa9e0x')
        if rnd.random() < 0.05:
            data += rnd.choice([b' ', b'x', b'\r\n', b'\x00'])
        expected = reference(bytes(data))
        if expected == "SKIP":
            continue
        got = subprocess.run([filter_path], input=bytes(data), capture_output=True, check=True).stdout
        compared += 1
        damaged += expected == "DAMAGED"
        if got.decode("utf-8", "surrogatepass") != expected:
            mismatches += 1
            if mismatches <= 5:
                print("MISMATCH for", repr(bytes(data)), "\n  python:", repr(expected), "\n  store: ", repr(got))
    print(f"compared {compared} texts ({damaged} damaged): {mismatches} mismatches")
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main())
