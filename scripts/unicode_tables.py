#!/usr/bin/env python3
"""Writes the C++ tables of the Unicode properties word splitting needs
(Alphabetic, Numeric, full lower-case mapping; White_Space is
platform/text/unicode_space) from the Unicode
Character Database files of the given directory."""
import sys


def ranges(points):
    out = []
    for cp in sorted(points):
        if out and out[-1][1] + 1 == cp:
            out[-1][1] = cp
        else:
            out.append([cp, cp])
    return out


def field_ranges(path, wanted):
    points = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cps, prop = [p.strip() for p in line.split(";")[:2]]
            if prop != wanted:
                continue
            lo, _, hi = cps.partition("..")
            points.update(range(int(lo, 16), int(hi or lo, 16) + 1))
    return points


def main():
    ucd, out_path = sys.argv[1], sys.argv[2]
    alphabetic = field_ranges(f"{ucd}/DerivedCoreProperties.txt", "Alphabetic")
    numeric, lower = set(), {}
    first = None
    with open(f"{ucd}/UnicodeData.txt", encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            cp, name, gc = int(fields[0], 16), fields[1], fields[2]
            if name.endswith(", First>"):
                first = cp
                continue
            span = range(first, cp + 1) if name.endswith(", Last>") else range(cp, cp + 1)
            first = None
            if gc in ("Nd", "Nl", "No"):
                numeric.update(span)
            if fields[13]:
                lower[cp] = [int(fields[13], 16)]
    # Unconditional full mappings (no condition field) override the simple ones.
    with open(f"{ucd}/SpecialCasing.txt", encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            parts = [p.strip() for p in line.split(";")]
            if len(parts) > 4 and parts[4]:
                continue
            cp = int(parts[0], 16)
            mapped = [int(x, 16) for x in parts[1].split()]
            if mapped != [cp]:
                lower[cp] = mapped
            else:
                lower.pop(cp, None)

    def table(name, points):
        rows = ",".join(f"{{0x{a:X},0x{b:X}}}" for a, b in ranges(points))
        return f"const CodeRange {name}[] = {{{rows}}};\nconst std::size_t {name}_size = std::size({name});\n"

    lines = ["// Generated from the Unicode Character Database; do not edit.",
             "#include <cstddef>", "#include <iterator>",
             '#include "platform/text/unicode_props_tables.h"',
             "namespace vx::platform::unicode_tables {",
             table("kAlphabetic", alphabetic), table("kNumeric", numeric)]
    rows = ",".join(
        "{0x%X,{%s},%d}" % (cp, ",".join("0x%X" % m for m in ms), len(ms))
        for cp, ms in sorted(lower.items()))
    lines.append(f"const LowerMapping kLower[] = {{{rows}}};")
    lines.append("const std::size_t kLower_size = std::size(kLower);")
    lines.append("}  // namespace vx::platform::unicode_tables")
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
