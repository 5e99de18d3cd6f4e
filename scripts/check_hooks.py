#!/usr/bin/env python3
"""Checks that every hook of src/ is connected by the program itself.

A hook is a data member of a callable type: std::function (or
std::move_only_function), or a name that a `using NAME = std::function<...>`
of src/ gives one. The engine calls a hook when it is set and skips it
otherwise, so a hook that only a test sets is a behaviour the shipped program
never has. A hook is connected when src/ gives it a value somewhere: a default
where it is declared, `x.hook = ...` or `x->hook = ...`, `.hook = ...` or
`.hook{...}` in a braced initialiser, `hook = ...` at the start of a statement
(inside its own struct), or `hook_(...)` in a constructor's list.

Prints each hook that src/ reads and never sets, and each hook nothing uses,
and exits 1 when there is one. A name declared in several structs is judged by
name alone. Usage: check_hooks.py [ROOT] (the project's root; default: here).
"""
import os
import re
import sys

COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
STRING = re.compile(r'"(?:[^"\\\n]|\\.)*"')
IDENT = re.compile(r'[A-Za-z_]\w*')


def sources(src):
    for folder, _, files in os.walk(src):
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    yield path, f.read()


def code_of(text):
    """The text without comments and string literals, line ends kept."""
    text = COMMENT.sub(lambda m: "\n" * m.group(0).count("\n"), text)
    return STRING.sub('""', text)


def skip_angles(text, at):
    """The index after the '>' that closes the '<' at `at`."""
    depth = 0
    for i in range(at, len(text)):
        c = text[i]
        if c == '<':
            depth += 1
        elif c == '>':
            depth -= 1
            if depth == 0:
                return i + 1
        elif c in ';{}':
            return None
    return None


FUNCTION = re.compile(r'(?:std::)?(?:move_only_)?function\s*<')
ALIAS = re.compile(r'\busing\s+(\w+)\s*=\s*(?:std::)?(?:move_only_)?function\s*<')
# What may stand before a member's type: the end of the statement before it,
# an access label, or the opening of the struct.
STATEMENT_START = re.compile(r'(?:^|[;{}]|\b(?:public|private|protected)\s*:)\s*(?:mutable\s+)?$')


def enclosing_struct(code, at):
    """The name of the struct or class whose body holds `at`, and the body's
    start; none when `at` is not directly in one."""
    depth = 0
    for i in range(at - 1, -1, -1):
        c = code[i]
        if c == '}':
            depth += 1
        elif c == '{':
            if depth == 0:
                m = re.search(r'\b(?:struct|class)\s+(\w+)[^;{}()]*$', code[max(0, i - 200):i])
                return (m.group(1), i + 1) if m else (None, None)
            depth -= 1
    return None, None


def member_index(code, body, at):
    """How many data members the struct declares before the one at `at`."""
    count = 0
    depth = 0
    statement = ""
    for c in code[body:at]:
        if c in '{(<':
            depth += 1
        elif c in '})>':
            depth -= 1
            if c == '}' and depth == 0 and statement.strip().endswith(')'):
                statement = ""  # a function's body
                continue
        if depth == 0 and c == ';':
            words = statement.strip()
            head = re.sub(r'<[^;]*>', '', words)
            if words and not re.match(r'(?:using|static|friend|enum|struct|class|typedef|template)\b',
                                      words) and not re.match(r'[^=({]*\(', head):
                count += 1
            statement = ""
        elif depth == 0 and c == ':' and re.fullmatch(r'\s*(?:public|private|protected)\s*', statement):
            statement = ""
        else:
            statement += c
    return count


def positional_inits(files, struct):
    """The most values a brace list gives the struct by position in src/."""
    most = 0
    start = re.compile(r'\b' + re.escape(struct) + r'\s*(?:\w+\s*)?\{')
    for _, code in files:
        for m in start.finditer(code):
            depth, args, empty, i = 0, 1, True, m.end() - 1
            while i < len(code):
                c = code[i]
                if c in '{([':
                    depth += 1
                elif c in '})]':
                    depth -= 1
                    if depth == 0:
                        break
                elif c == ',' and depth == 1:
                    args += 1
                elif depth == 1 and not c.isspace():
                    empty = False
                i += 1
            if not empty and not code[m.end():].lstrip().startswith('.'):
                most = max(most, args)
    return most


def declarations(path, code, aliases):
    """(name, line, has_default, struct, index) of each callable member the
    header declares."""
    found = []
    starts = []
    for m in FUNCTION.finditer(code):
        starts.append((m.start(), m.end() - 1))
    for alias in aliases:
        for m in re.finditer(r'\b' + re.escape(alias) + r'\b', code):
            starts.append((m.start(), None if True else 0))
    for start, angle in starts:
        if not STATEMENT_START.search(code[max(0, start - 80):start]):
            continue
        after = skip_angles(code, angle) if angle is not None else start + len(IDENT.match(code, start).group(0))
        if after is None:
            continue
        m = re.compile(r'\s*(\w+)\s*([;={])').match(code, after)
        if not m:
            continue
        name = m.group(1)
        line = code.count("\n", 0, m.start(1)) + 1
        struct, body = enclosing_struct(code, start)
        index = member_index(code, body, start) if struct else None
        found.append((name, line, m.group(2) != ';', struct, index))
    return found


def setters(name):
    n = re.escape(name)
    forms = [
        r'(?:\.|->)\s*' + n + r'\s*=(?!=)',
        r'\.' + n + r'\s*\{',
        r'(?:^|[;{}])\s*' + n + r'\s*=(?!=)',
    ]
    if name.endswith("_"):
        forms.append(r'(?:[:,])\s*' + n + r'\s*[({]')
    return re.compile("|".join(forms), re.M)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    src = os.path.join(root, "src")
    files = [(p, code_of(t)) for p, t in sources(src)]
    aliases = set()
    for _, code in files:
        aliases.update(ALIAS.findall(code))
    hooks = {}
    for path, code in files:
        if not path.endswith(".h"):
            continue
        for name, line, has_default, struct, index in declarations(path, code, aliases):
            # A brace list that fills the member by position sets it as well.
            if struct and positional_inits(files, struct) > index:
                has_default = True
            hooks.setdefault(name, []).append((os.path.relpath(path, root), line, has_default))

    unset, unused = [], []
    for name, where in sorted(hooks.items()):
        if any(d for _, _, d in where):
            continue
        word = re.compile(r'\b' + re.escape(name) + r'\b')
        set_form = setters(name)
        declared = {(p, l) for p, l, _ in where}
        used = False
        is_set = False
        for path, code in files:
            rel = os.path.relpath(path, root)
            for m in word.finditer(code):
                line = code.count("\n", 0, m.start()) + 1
                if (rel, line) in declared:
                    continue
                used = True
            if set_form.search(code):
                is_set = True
        first = where[0]
        if not used:
            unused.append((name, first))
        elif not is_set:
            unset.append((name, first))

    for name, (path, line, _) in unset:
        print(f"{path}:{line}: the hook `{name}` is called but nothing in src/ sets it")
    for name, (path, line, _) in unused:
        print(f"{path}:{line}: the hook `{name}` is declared and never used")
    return 1 if unset or unused else 0


if __name__ == "__main__":
    sys.exit(main())
