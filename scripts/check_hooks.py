#!/usr/bin/env python3
"""Checks that every hook and every flag of src/ is connected by the program.

A hook is a data member of a callable type: std::function (or
std::move_only_function), or a name that a `using NAME = std::function<...>`
of src/ gives one. The engine calls a hook when it is set and skips it
otherwise, so a hook that only a test sets is a behaviour the shipped program
never has. A flag is a data member of a plain value type (bool, an atomic
bool, an enum, a number, an optional, a pointer): one that src/ reads and never
sets to anything but its default guards a behaviour that never happens.

A member is set when src/ gives it a value other than its declared default:
`x.m = v`, `m = v` inside its own record's methods, `.m = v` or `.m{v}` in a
designated initialiser, a brace list that fills it by position, `m_(v)` in a
constructor's list, `++`, `+=` and the like, `x.m.store(v)`, its address or
the member itself passed to a function that takes a reference it may write
(`std::exchange`, a parser's out value). A hook's non-empty default sets it.

A member whose name ends in `_for_tests` is a seam only tests turn, and says
so: it is passed over.

Members of one name in several records are told apart by the declared type of
what they are reached through (`Type x`, `Type& x`, `Type* x` in the same file,
a member's declared type along `a.b.m`, `this`, or the record whose methods
use the bare name). A use whose record cannot be found this cheaply counts for
every record with that member whose definition the file can see (the file
itself and what it includes, followed through the includes), so a member is
reported only when no possible setter exists.

Prints each member that src/ reads and never sets, and each one nothing uses,
and exits 1 when there is one that scripts/hooks_open.txt does not name as
still open, or when that list names one no longer found. Usage:
check_hooks.py [ROOT] (the project's root; default: here).
"""
import bisect
import os
import re
import sys

COMMENT_OR_STRING = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'', re.S)
RAW_STRING = re.compile(r'R"([^(\s]*)\((.*?)\)\1"', re.S)
IDENT = re.compile(r'[A-Za-z_]\w*')
PREPROCESSOR = re.compile(r'^[ \t]*#(?:[^\n\\]|\\.)*', re.M | re.S)
KEYWORDS = {"if", "while", "for", "switch", "return", "sizeof", "catch", "decltype", "alignof", "noexcept",
            "static_assert", "alignas", "co_return", "throw", "case", "else", "do"}


def sources(src):
    for folder, _, files in sorted(os.walk(src)):
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    yield path, f.read()


def code_of(text):
    """The text without comments, string and character literals; line ends
    and offsets kept."""
    def blank(m):
        s = m.group(0)
        if s[0] in '"\'':
            return s[0] + re.sub(r'[^\n]', ' ', s[1:-1]) + s[0]
        return re.sub(r'[^\n]', ' ', s)
    text = RAW_STRING.sub(lambda m: '"' + re.sub(r'[^\n]', ' ', m.group(0)[1:-1]) + '"', text)
    text = COMMENT_OR_STRING.sub(blank, text)
    return PREPROCESSOR.sub(blank, text)


class Source:
    """One file's code with its brackets matched."""

    def __init__(self, path, rel, code):
        self.path, self.rel, self.code = path, rel, code
        self.close = {}
        stacks = {'{': [], '(': [], '[': []}
        pair = {'}': '{', ')': '(', ']': '['}
        for m in re.finditer(r'[{}()\[\]]', code):
            c = m.group(0)
            if c in stacks:
                stacks[c].append(m.start())
            elif stacks[pair[c]]:
                self.close[stacks[pair[c]].pop()] = m.start()
        self.opening = {v: k for k, v in self.close.items()}
        self.braces = sorted(p for p in self.close if code[p] == '{')
        self.parens = sorted(p for p in self.close if code[p] == '(')
        self.records = []  # (body start, body end, name)
        self.methods = []  # (start, end, record name)
        self.var_types = {}  # name -> [(offset, record or None for auto)]
        self.functions = []  # (header start, body end), in order

    def enclosing(self, opens, at):
        """The innermost bracket of `opens` that holds `at`."""
        i = bisect.bisect_left(opens, at) - 1
        while i >= 0:
            if self.close[opens[i]] > at:
                return opens[i]
            i -= 1
        return None

    def line(self, at):
        return self.code.count("\n", 0, at) + 1


RECORD = re.compile(r'\b(struct|class|union)\s+(?:\[\[[^\]]*\]\]\s*)?(?:alignas\([^)]*\)\s*)?(?:\w+::)*(\w+)\s*(?:final\s*)?(:(?!:)[^;{}()]*)?\{')
ENUM = re.compile(r'\benum\s+(?:class\s+|struct\s+)?(\w+)\s*(?::[\w:\s]+)?\{')
BOUNDARY = re.compile(r'[;{}]')
METHOD_HEAD = re.compile(r'\s*(?:template\s*<[^{}]*>\s*)?(?:[\w:<>,*&\s]+?\s)?(\w+)(?:<[^()]*>)?::(~?\w+|operator\s*[^\s(]+)\s*\(')
SCOPE_HEAD = re.compile(r'^\s*(?:inline\s+)?(?:namespace\b[\w:\s]*|extern\s*"[^"]*"\s*)$')
RECORD_HEAD = re.compile(r'\b(?:struct|class|union|enum)\b[^;{}()]*$')
DECLARATION = re.compile(r'\b((?:\w+::)*(?:[A-Z]\w*|auto|optional|unique_ptr|shared_ptr|weak_ptr|reference_wrapper|atomic))\s*(<[^;(){}]*?>)?\s*(?:const\s*)?[&*]{0,2}\s*(\w+)\s*(?=[;=,)\[{:(])')
ASSIGN = re.compile(r'\s*=(?!=)')
STEP_AFTER = re.compile(r'\s*(?:\+\+|--|[-+*/|&^%]=|<<=|>>=)')
STEP_BEFORE = re.compile(r'(?:\+\+|--)\s*$')
ADDRESS = re.compile(r'(?<![&\w)\]])&\s*$|&\s*\w+\s*=\s*$|\bauto\s*&\s*\w+\s*=\s*$')
CONST_REFERENCE = re.compile(r'\bconst\b[^;{}()=]*&\s*\w+\s*=\s*$')
ARGUMENT_BEFORE = re.compile(r'[(,]\s*$')
ARGUMENT_AFTER = re.compile(r'\s*[,)]')
CALLEE = re.compile(r'(\w+)\s*(?:<[^;{}()]*>)?\s*$')
BRACE_OWNER = re.compile(r'\b(\w+)(?:\s+(\w+))?\s*(?:=\s*)?$')
LIST_OF = re.compile(r'\b(?:vector|deque|list|array|span|initializer_list)\s*<\s*(?:const\s+)?((?:\w+::)*\w+)[^;{}()]*>\s*\w*\s*(?:=\s*)?$')
ARRAY_OF = re.compile(r'\b(\w+)\s+\w+\s*\[[^\]]*\]\s*(?:=\s*)?$')
ADDED_TO = re.compile(r'\b(\w+)\s*(?:\.|->)\s*(?:push_back|push_front|emplace_back|insert|push)\s*\('
                      r'(?:[^;{}()]|\([^;{}()]*\))*\s*$')
RETURNED = re.compile(r'\breturn\s*$')
ELEMENTS = re.compile(r'\b(?:vector|deque|list|array|span)\s*<\s*(?:const\s+)?((?:\w+::)*\w+)[^;{}()]*?>\s*[&*]?\s*(\w+)\s*[;={(,)]')
EMPLACED = re.compile(r'\b(\w+)\s*(?:\.|->)\s*emplace_back\s*\(')
WORD_END = re.compile(r'(\w+)$')
ASSIGN_SPACE = re.compile(r'\s*=\s*')
OPEN_BRACE = re.compile(r'\s*\{')
CHOICE_END = re.compile(r'[?:]\s*$')
ITEM_END = re.compile(r'[{,]\s*$')
LAST_CHAR = re.compile(r'(\S)\s*$')
ASSIGNED = re.compile(r'(?<![=!<>])=\s*$')
LAMBDA_DECL = re.compile(r'\b(\w+)\s*=\s*\[[^\]]*\]\s*\(((?:[^(){};]|\{\}|\([^(){};]*\))*)\)')
CALL_ARGUMENT = re.compile(r'[(,]\s*$')
REFERENCE_BOUND = re.compile(r'\s*(?:auto|[\w:]+(?:<[^;{}]*>)?)\s*&\s*\w+\s*=[^=]')
ALIAS = re.compile(r'\busing\s+(\w+)\s*=\s*(?:std::)?(?:move_only_)?function\s*<')
CALLABLE = re.compile(r'^(?:std::)?(?:move_only_)?function\s*<')
MADE = re.compile(r'\s*=\s*std::make_(?:shared|unique)\s*<\s*((?:const\s+)?[\w:]+)\s*>\s*\(')
# The libraries each library of src/ may include, itself among them.
_BELOW_CORE = {"platform", "json", "ai", "core"}
REACH = {
    "platform": {"platform"},
    "json": {"json", "platform"},
    "ai": {"ai", "json", "platform"},
    "core": _BELOW_CORE,
    "tools": _BELOW_CORE | {"tools"},
    "mcp": _BELOW_CORE | {"tools", "mcp"},
    "rpc": _BELOW_CORE | {"tools", "mcp", "rpc"},
    "tui": _BELOW_CORE | {"tools", "mcp", "rpc", "tui"},
    "cli": _BELOW_CORE | {"tools", "mcp", "rpc", "tui", "cli"},
}


def library(rel):
    parts = rel.replace(os.sep, "/").split("/")
    return parts[1] if len(parts) > 2 else "main"


LIST_ALIAS = re.compile(r'\busing\s+(\w+)\s*=\s*(?:std::)?(?:vector|deque|list)\s*<\s*((?:\w+::)*\w+)\s*>\s*;')
LIST_ALIAS_USE = re.compile(r'\b(\w+)\s*[&*]?\s+(\w+)\s*[;={(]')
ELEMENT_CALL = re.compile(r'(?:\.|->)\s*(?:front|back|at)\s*$')
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)
WRAPPERS = {"optional", "unique_ptr", "shared_ptr", "weak_ptr", "reference_wrapper", "atomic"}
NUMBERS = {"int", "unsigned", "long", "short", "size_t", "ssize_t", "int8_t", "int16_t", "int32_t", "int64_t",
           "uint8_t", "uint16_t", "uint32_t", "uint64_t", "double", "float", "char32_t", "ptrdiff_t"}
NOT_MEMBER = re.compile(r'(?:.*\boperator\b|using|static|friend|typedef|template|enum|struct|class|union|static_assert|'
                        r'return|namespace|constexpr|operator)\b')
HOLDER_EMPTY = {"", "{}", "nullptr", "std::nullopt", "NULL"}
EMPTY_VALUES = {"", "{}", "false", "0", "0u", "0.0", "nullptr", "std::nullopt", "NULL", "std::nullptr_t{}"}


def strip_angles(text):
    while True:
        plain = re.sub(r'<[^<>;{}]*>', '', text)
        if plain == text:
            return plain
        text = plain


class Member:
    def __init__(self, record, name, type_text, default, src, at, index):
        self.record, self.name, self.type_text, self.default = record, name, type_text, default
        self.src, self.at, self.index = src, at, index
        self.sets = 0
        self.reads = 0


def split_top(text, sep=','):
    """`text` cut at each `sep` outside brackets and template arguments."""
    parts, depth, angles, start = [], 0, 0, 0
    for i, c in enumerate(text):
        if c in '({[':
            depth += 1
        elif c in ')}]':
            depth -= 1
        elif c == '<' and i > 0 and (text[i - 1].isalnum() or text[i - 1] == '_'):
            angles += 1
        elif c == '>' and angles > 0 and text[i - 1] != '-':
            angles -= 1
        elif c == sep and depth == 0 and angles == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return parts


# Records with a member that is a reference they may write through: a member handed to one
# in a brace list is written by it.
REFERENCE_HOLDERS = set()


def parse_members(src, body, end, record):
    """The data members a record's body declares, in order."""
    code = src.code
    found = []
    start = body
    i = body
    pattern = re.compile(r'[{;(]')
    while True:
        m = pattern.search(code, i, end)
        if not m:
            break
        p = m.start()
        c = code[p]
        if c == '(':
            i = src.close.get(p, p) + 1
            continue
        text = code[start:p]
        head = re.sub(r'^\s*(?:(?:public|private|protected)\s*:\s*)+', '', text)
        offset = start + (len(text) - len(head))
        if c == '{':
            plain = strip_angles(head)
            before_eq = plain.split('=')[0]
            close = src.close.get(p, p)
            if NOT_MEMBER.match(head.strip()) or '(' in before_eq:
                if '(' in before_eq and not NOT_MEMBER.match(head.strip()):
                    # A constructor's list may hold braced items before its body.
                    items = re.search(r'\)\s*(?:noexcept\s*)?:(?!:)(.*)$', plain, re.S)
                    if items and re.search(r'(?:^|[,:]|[)}])\s*[\w:]+\s*$', items.group(1)) and \
                            re.search(r'[\w:]+\s*$', items.group(1)):
                        i = close + 1
                        continue
                    i = close + 1
                    start = i
                    continue
                i = close + 1
                continue
            i = close + 1  # a braced default; the statement goes on to its ';'
            continue
        # ';' ends a statement
        statement = head.strip()
        i = p + 1
        start = i
        if not statement or NOT_MEMBER.match(statement):
            continue
        statement_plain = re.sub(r'\[\[[^\]]*\]\]', '', statement)
        statement_plain = re.sub(r'^(?:mutable|inline|alignas\([^)]*\))\s+', '', statement_plain)
        if '(' in strip_angles(statement_plain).split('=')[0].split('{')[0]:
            continue  # a function's declaration
        first = split_top(statement_plain)[0]
        d = re.match(r'(.*?)\b(\w+)\s*(?:\[[^\]]*\]\s*)?(?:=\s*(.*)|(\{.*\}))?\s*$', first, re.S)
        if not d or not d.group(1).strip():
            continue
        type_text = d.group(1).strip()
        if type_text.endswith('&') and not type_text.endswith('&&') and not CONST.search(type_text):
            REFERENCE_HOLDERS.add(record)
        if type_text.endswith('&') or re.search(r'\bconst\s+\w+\s*$', type_text) and 'static' in type_text:
            continue
        default = d.group(3) if d.group(3) is not None else d.group(4)
        if default is not None:
            default = default.strip()
            if default.startswith('{') and default.endswith('}'):
                default = default[1:-1].strip() or '{}'
        n = re.compile(r'\b' + d.group(2) + r'\s*(?:\[[^\]]*\]\s*)?[=;{,]').search(code, offset, p + 1)
        name_at = n.start() if n else offset
        found.append(Member(record, d.group(2), type_text, default, src, name_at, len(found)))
    return found


TYPE_CACHE = {}


def record_of_type(type_text, records):
    """The record a declared type names, through optional, pointers and the like."""
    if type_text not in TYPE_CACHE:
        TYPE_CACHE[type_text] = record_of_type_uncached(type_text, records)
    return TYPE_CACHE[type_text]


def record_of_type_uncached(type_text, records):
    text = re.sub(r'\b(?:const|volatile|struct|class)\b', '', type_text)
    while True:
        m = re.match(r'\s*(?:[\w]+::)*(\w+)\s*<(.*)>\s*[&*]*\s*$', text, re.S)
        if m and m.group(1) in WRAPPERS:
            text = split_top(m.group(2))[0]
            continue
        break
    m = re.match(r'\s*(?:\w+::)*(\w+)\s*[&*]*\s*$', text)
    if m and m.group(1) in records:
        return m.group(1)
    return None


STRING_TYPE = re.compile(r'(?:std::)?(?:string|u8string|u32string|wstring)')
PATH_TYPE = re.compile(r'(?:std::)?(?:filesystem::|fs::)?path')
CONTAINER_TYPE = re.compile(r'(?:std::)?(?:vector|deque|list|forward_list|(?:unordered_)?(?:multi)?(?:map|set))\s*<')
# Kinds whose value is a whole: set means given anything but empty.
FILLED_KINDS = {"string", "path", "container"}
EMPTY_FILLS = {"", "{}", '""', "std::string()", "std::string{}", "std::nullopt", "nullptr"}


def kind_of(member, enums, aliases):
    t = re.sub(r'\b(?:const|volatile|mutable)\b', '', member.type_text).strip()
    if CALLABLE.match(t) or t in aliases or re.sub(r'^\w+::', '', t) in aliases:
        return "hook"
    if member.type_text.startswith("static") or "constexpr" in member.type_text:
        return None
    m = re.match(r'(?:std::)?atomic\s*<\s*(.*)>$', t)
    if m:
        t = m.group(1).strip()
    last = re.sub(r'^(?:\w+::)*', '', t)
    if t == "bool" or last in enums:
        return "flag"
    if re.fullmatch(r'(?:std::)?(?:unsigned\s+|signed\s+)?(\w+)(?:\s+\w+)*', t) \
            and re.sub(r'^(?:std::)?(?:unsigned\s+|signed\s+)?', '', t).split()[0] in NUMBERS:
        return "number"
    if re.fullmatch(r'[\w:<>\s]+\*', t) or re.match(r'(?:std::)?(?:optional|unique_ptr|shared_ptr)\s*<', t):
        return "holder"
    if STRING_TYPE.fullmatch(t):
        return "string"
    if PATH_TYPE.fullmatch(t):
        return "path"
    if CONTAINER_TYPE.match(t):
        return "container"
    return None


def normal(value):
    # A string literal's text is blanked: one that held any keeps a mark, so it is not "".
    v = re.sub(r'"[^"\n]+"', '"…"', value or '')
    v = re.sub(r'\s+', '', v)
    if v.startswith('{') and v.endswith('}'):
        v = v[1:-1] or '{}'
    return v


def is_default(value, member):
    v = normal(value)
    d = normal(member.default)
    if v == d:
        return True
    empty = EMPTY_VALUES if member.kind in ("flag", "number") else \
        EMPTY_FILLS if member.kind in FILLED_KINDS else HOLDER_EMPTY
    if v in empty and (member.default is None or d in empty):
        return True
    # An enumerator named with or without its namespaces.
    if '::' in v and '::' in d and re.fullmatch(r'[\w:]+', v) and v.split('::')[-2:] == d.split('::')[-2:]:
        return True
    return False


OUTPUT_ALGORITHMS = {"copy", "copy_n", "copy_backward", "fill", "fill_n", "transform", "generate", "iota",
                     "memcpy", "memmove", "memset"}
WRITERS_STD = {"exchange", "swap", "getline", "from_chars", "tie", "sscanf", "back_inserter", "inserter",
               "format_to"}
FUNCTION_DECL = re.compile(r'\b(\w+)\s*\(((?:[^(){};]|\{\}|\([^(){};]*\))*)\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?(?:->[^;{]*)?[;{]')
MUTATORS = re.compile(r'\s*\.\s*(store|exchange|emplace|reset|fetch_\w+|compare_exchange_\w+|swap|assign|'
                      r'insert|push_back|emplace_back|append|resize|clear|erase|value_or_assign|try_emplace|'
                      r'insert_or_assign|push_front|emplace_front|emplace_hint|splice|merge|replace|replace_\w+|concat|'
                      r'remove_filename)\s*\(')


INTERESTING_PARAMETERS = re.compile(r'[&*A-Z]')
PARAMETER_NAME = re.compile(r'\s*\w+\s*(?:=.*)?$', re.S)
CONST = re.compile(r'\bconst\b')
# A parameter declared as a reference or a pointer it may write through: a type, then `&` or
# `*`, then its name. A call's argument such as `*v` or `a * b` has no type before the mark.
OUT_PARAMETER = re.compile(r'\s*(?:(?:volatile|struct|class|typename)\s+)?(?:\w+::)*\w+\s*(?:<.*>)?\s*'
                           r'(?:&(?!&)|\*+)\s*(?:const\s*)?\w*\s*(?:\[[^\]]*\]\s*)?(?:=.*)?$', re.S)
# The libraries' own functions: of these only the named ones write what they are given.
LIBRARY_CALL = re.compile(r'\b(?:std|fmt)\s*::\s*(?:\w+\s*::\s*)*$')
METHOD_CALL = re.compile(r'(?:\.|->)\s*$')


def writes_through(params):
    return any(OUT_PARAMETER.match(p) and not CONST.search(p) for p in params)


def function_facts(sources, records):
    """Names of functions of src/ that take a reference or pointer they may
    write, and for each function name the record each parameter takes, when
    every declaration of that name agrees."""
    writers = set(WRITERS_STD)
    parameters = {}
    for src in sources:
        for m in FUNCTION_DECL.finditer(src.code):
            name = m.group(1)
            before = src.code[max(0, m.start() - 40):m.start()]
            if LIBRARY_CALL.search(before) or METHOD_CALL.search(before) or '"' in m.group(2):
                continue  # a call, not a declaration
            if not INTERESTING_PARAMETERS.search(m.group(2)):
                parameters[name] = parameters.get(name, ()) if name in parameters else ()
                continue
            params = split_top(m.group(2))
            if writes_through(params):
                writers.add(name)
            types = tuple(record_of_type(PARAMETER_NAME.sub('', p.strip()), records) for p in params)
            if parameters.get(name, types) != types:
                types = None
            parameters[name] = types
        for m in LAMBDA_DECL.finditer(src.code):
            if writes_through(split_top(m.group(2))):
                writers.add(m.group(1))
    return writers - KEYWORDS, parameters


class Checker:
    def __init__(self, root):
        self.root = root
        src_dir = os.path.join(root, "src")
        self.sources = []
        self.includes = {}  # file -> the files of src/ it includes
        for p, t in sources(src_dir):
            rel = os.path.relpath(p, root)
            self.sources.append(Source(p, rel, code_of(t)))
            self.includes[rel] = [os.path.join("src", i) for i in INCLUDE.findall(t)]
        self.seen_from = {}
        self.members = {}  # record -> {name: Member}
        self.bases = {}
        self.by_name = {}  # member name -> [Member]
        self.enums = set()
        self.aliases = set()
        self.declared_at = set()
        for src in self.sources:
            self.aliases.update(ALIAS.findall(src.code))
            self.enums.update(ENUM.findall(src.code))
        for src in self.sources:
            for m in RECORD.finditer(src.code):
                if re.search(r'\benum\s*$', src.code[max(0, m.start() - 10):m.start()]):
                    continue
                body = m.end() - 1
                end = src.close.get(body)
                if end is None:
                    continue
                name = m.group(2)
                src.records.append((body, end, name))
                if m.group(3):
                    self.bases.setdefault(name, set()).update(
                        re.sub(r'^(?:\w+::)*', '', b) for b in re.findall(r'[\w:]+(?=\s*(?:,|$|<))',
                        re.sub(r'\b(?:public|private|protected|virtual)\b', '', strip_angles(m.group(3)[1:]))))
                self.members.setdefault(name, {})
                for member in parse_members(src, body + 1, end, name):
                    own = self.members.setdefault(name, {})
                    if member.name in own:
                        continue
                    own[member.name] = member
                    self.by_name.setdefault(member.name, []).append(member)
                    self.declared_at.add((src.rel, member.at))
        self.records = set(self.members)
        self.writers, self.parameters = function_facts(self.sources, self.records)
        for src in self.sources:
            self.index_file(src)

    def index_file(self, src):
        code = src.code
        # Out-of-line methods (`R::name(...) ... {`) and the bodies of
        # functions, which bound where a local's declaration is looked for.
        last = -1
        skip_to = -1
        for m in BOUNDARY.finditer(code):
            at = m.start()
            if m.group(0) == '{' and at > skip_to:
                segment = code[last + 1:at]
                close = src.close.get(at, len(code))
                if '::' in segment and '(' in segment:
                    d = METHOD_HEAD.match(segment)
                    if d and d.group(1) in self.records:
                        src.methods.append((last + 1 + d.start(1), close, d.group(1)))
                if not SCOPE_HEAD.search(segment) and not RECORD_HEAD.search(segment):
                    src.functions.append((last + 1, close))
                    skip_to = close
            last = at
        for m in DECLARATION.finditer(code):
            type_name = m.group(1)
            if type_name == 'auto':
                # `auto x = std::make_shared<T>(...)` and its kin name the record they make.
                made = MADE.match(code, m.end())
                rec = record_of_type(made.group(1), self.records) if made else None
            elif type_name.rsplit('::', 1)[-1] in self.records or type_name.rsplit('::', 1)[-1] in WRAPPERS:
                rec = record_of_type(type_name + (m.group(2) or ''), self.records)
                if not rec:
                    continue
            else:
                continue
            src.var_types.setdefault(m.group(3), []).append((m.start(), rec))

    def local_type(self, src, word, at):
        """The record of the nearest declaration of `word` before `at` in the
        same function; '?' when it is declared there with another type, none
        when it is not declared there."""
        decls = src.var_types.get(word)
        if not decls:
            return None
        i = bisect.bisect_left(src.functions, (at + 1,)) - 1
        start = src.functions[i][0] if i >= 0 and src.functions[i][1] >= at else 0
        best = None
        for pos, rec in decls:
            if start <= pos < at:
                best = (rec or '?')
        return best

    def has(self, record, name, seen=None):
        if name in self.members.get(record, {}):
            return record
        seen = seen or set()
        for base in self.bases.get(record, ()):
            if base not in seen:
                seen.add(base)
                found = self.has(base, name, seen)
                if found:
                    return found
        return None

    def scope_record(self, src, at):
        """The record whose body or out-of-line method holds `at`."""
        best = None
        for start, end, name in src.records + src.methods:
            if start <= at <= end and (best is None or start > best[0]):
                best = (start, name)
        return best[1] if best else None

    def type_before(self, src, end, depth=0):
        """The records the expression ending at `end` may have; none when unknown."""
        code = src.code
        i = end
        while i > 0 and code[i - 1].isspace():
            i -= 1
        subscripted = i > 0 and code[i - 1] == ']' and i - 1 in src.opening
        if subscripted:
            i = src.opening[i - 1]  # an element of an array or a list member
            while i > 0 and code[i - 1].isspace():
                i -= 1
        elif i > 0 and code[i - 1] == ')' and i - 1 in src.opening:
            # `list.front()`, `.back()`, `.at(n)`: an element, as a subscript gives.
            element = ELEMENT_CALL.search(code, max(0, src.opening[i - 1] - 40), src.opening[i - 1])
            if element:
                subscripted = True
                i = element.start()
                while i > 0 and code[i - 1].isspace():
                    i -= 1
        m = WORD_END.search(code, max(0, i - 80), i)
        if not m or depth > 6:
            return None
        word = m.group(1)
        start = i - len(word)
        j = start
        while j > 0 and code[j - 1].isspace():
            j -= 1
        dotted = code[j - 1:j] == '.' and code[j - 2:j] != '..' or code[j - 2:j] == '->'
        if subscripted:
            if dotted:
                owners = self.type_before(src, j - (1 if code[j - 1] == '.' else 2), depth + 1)
            else:
                owners = {self.scope_record(src, start)} - {None} or None
            return self.element_types(owners, word)
        if dotted:
            inner = self.type_before(src, j - (1 if code[j - 1] == '.' else 2), depth + 1)
            return self.member_type(inner, word)
        if code[j - 2:j] == '::':
            return None
        if word == 'this':
            rec = self.scope_record(src, start)
            return {rec} if rec else None
        local = self.local_type(src, word, start)
        if local == '?':
            return None
        types = {local} if local else set()
        rec = self.scope_record(src, start) if not local else None
        if rec:
            owner = self.has(rec, word)
            if owner:
                t = record_of_type(self.members[owner][word].type_text, self.records)
                if t:
                    types.add(t)
        if not types:
            return self.member_type(None, word)
        return types

    def element_types(self, records, name):
        """The records held by the array or list members `name` of `records` (any record's
        when unknown); none when one of them holds something else."""
        members = [self.members[o][name] for o in (self.has(r, name) for r in records or ()) if o]
        found = set()
        for member in members or self.by_name.get(name, ()):
            m = ELEMENTS.search(member.type_text + ' ' + name + ';')
            held = m.group(1).rsplit('::', 1)[-1] if m else record_of_type(member.type_text, self.records)
            if held not in self.records:
                return None
            found.add(held)
        return found or None

    def member_type(self, records, name):
        found = set()
        if records:
            for r in records:
                owner = self.has(r, name)
                if owner:
                    t = record_of_type(self.members[owner][name].type_text, self.records)
                    if t:
                        found.add(t)
            return found or None
        for member in self.by_name.get(name, ()):
            t = record_of_type(member.type_text, self.records)
            if not t:
                return None
            found.add(t)
        return found or None

    def visible(self, rel):
        """The files whose records the code of `rel` can reach: itself, what it includes,
        and, for a source file, its own header's includes."""
        if rel not in self.seen_from:
            seen, todo = set(), [rel]
            while todo:
                f = todo.pop()
                if f not in seen:
                    seen.add(f)
                    todo.extend(i for i in self.includes.get(f, ()) if i not in seen)
            self.seen_from[rel] = seen
        return self.seen_from[rel]

    def candidates(self, types, name, src=None):
        # A receiver of unknown type reaches only the records whose definitions the file can
        # see: a member of another layer's record of the same name is not among them.
        all_ = self.by_name[name]
        if src is not None:
            seen = [m for m in all_ if m.src.rel in self.visible(src.rel)]
            # None seen: the member is one this check did not read (a declaration of several
            # names); any record of the libraries this one may include could hold it.
            all_ = seen or [m for m in all_ if library(m.src.rel) in REACH.get(library(src.rel), ())]
        if types:
            owners = {self.has(t, name) for t in types} - {None}
            picked = [m for m in all_ if m.record in owners]
            if picked:
                return picked
        return all_

    def designated_record(self, src, at):
        """The record a designated initialiser at `at` fills, when it says."""
        brace = src.enclosing(src.braces, at)
        if brace is None:
            return None
        before = src.code[max(0, brace - 120):brace]
        m = re.search(r'(?:\b(\w+)(?:\s+\w+)?\s*(?:=\s*)?|\b(\w+)\s*>\s*\w*\s*(?:=\s*)?|\[\s*\]\s*(?:=\s*)?)$', before)
        if m and (m.group(1) or m.group(2)) in self.records:
            return {m.group(1) or m.group(2)}
        return None

    def value_after(self, code, at):
        m = ASSIGN_SPACE.match(code, at)
        start = m.end()
        depth, i = 0, start
        while i < len(code):
            c = code[i]
            if c in '({[':
                depth += 1
            elif c in ')}]':
                if depth == 0:
                    break
                depth -= 1
            elif c in ';,' and depth == 0:
                break
            i += 1
        return code[start:i]

    def judge_use(self, src, at, name):
        """The members the use of `name` at `at` may reach, and what it does:
        ('value', text) for a value given, ('set', None), ('read', None)."""
        code = src.code
        end = at + len(name)
        j = at
        while j > 0 and code[j - 1].isspace():
            j -= 1
        if code[j - 2:j] == '::':
            return None, (None, None)
        dotted = code[j - 1:j] == '.' or code[j - 2:j] == '->'
        if dotted:
            recv_end = j - (1 if code[j - 1] == '.' else 2)
            k = recv_end
            while k > 0 and code[k - 1].isspace():
                k -= 1
            if code[k - 1:k] in ('{', ',', '(') and code[j - 1] == '.':
                # `.name = v` or `.name{v}` in a designated initialiser.
                members = self.candidates(self.designated_record(src, at), name, src)
                after = code[end:end + 40]
                if ASSIGN.match(after):
                    return members, ('value', self.value_after(code, end))
                if OPEN_BRACE.match(after):
                    brace = end + after.index('{')
                    return members, ('value', code[brace:src.close.get(brace, brace) + 1])
                return members, ('read', None)
            members = self.candidates(self.type_before(src, recv_end), name, src)
            chain_start = self.chain_start(code, recv_end)
        else:
            rec = self.scope_record(src, at)
            owner = self.has(rec, name) if rec else None
            if not owner:
                return None, (None, None)  # a local or a parameter of the same name
            members = [self.members[owner][name]]
            chain_start = at
            if (src.rel, at) in self.inits:
                return members, ('value', self.inits[(src.rel, at)])
        return members, self.use_kind(src, end, chain_start)

    def chain_start(self, code, recv_end):
        i = recv_end
        while True:
            while i > 0 and code[i - 1].isspace():
                i -= 1
            if i > 0 and code[i - 1] in ')]':
                opening = {')': '(', ']': '['}[code[i - 1]]
                depth, k = 0, i - 1
                while k >= 0:
                    if code[k] in ')]':
                        depth += 1
                    elif code[k] in '([':
                        depth -= 1
                        if depth == 0:
                            break
                    k -= 1
                i = k
                continue
            m = WORD_END.search(code, max(0, i - 80), i)
            if not m:
                return i
            i -= len(m.group(0))
            k = i
            while k > 0 and code[k - 1].isspace():
                k -= 1
            if code[k - 1:k] == '.' or code[k - 2:k] in ('->', '::'):
                i = k - (1 if code[k - 1] == '.' else 2)
                continue
            return i

    def use_kind(self, src, end, chain_start):
        code = src.code
        while code.startswith('[', end) and end in src.close:
            end = src.close[end] + 1  # an element of an array member
        after = code[end:end + 60]
        if ASSIGN.match(after):
            return 'value', self.value_after(code, end)
        if STEP_AFTER.match(after) or STEP_BEFORE.search(code, max(0, chain_start - 4), chain_start):
            return 'set', None
        m = MUTATORS.match(after)
        if m:
            paren = end + m.end() - 1
            args = code[paren + 1:src.close.get(paren, paren)].strip()
            if m.group(1) in ('reset', 'clear') and not args:
                return 'value', ''
            if m.group(1) in ('store', 'exchange'):
                return 'value', args
            return 'set', None
        before = code[max(0, chain_start - 40):chain_start]
        paren = src.enclosing(src.parens, chain_start)
        if paren is not None and ASSIGN.match(code, src.close[paren] + 1) and \
                CHOICE_END.search(before):
            return 'set', None
        if ADDRESS.search(before) and not CONST_REFERENCE.search(before):
            return 'set', None
        statement = code.rfind(';', max(0, chain_start - 200), chain_start)
        statement = max(statement, code.rfind('{', max(0, chain_start - 200), chain_start),
                        code.rfind('}', max(0, chain_start - 200), chain_start))
        if statement >= 0 and REFERENCE_BOUND.match(code, statement + 1, chain_start) and \
                not re.search(r'(?<![\w)\]])\*\s*$', before) and \
                not re.match(r'\s*const\b', code[statement + 1:chain_start]):
            return 'set', None
        if ARGUMENT_BEFORE.search(before) and ARGUMENT_AFTER.match(after):
            if paren is not None:
                callee = CALLEE.search(code, max(0, paren - 80), paren)
                library = callee and LIBRARY_CALL.search(code, max(0, callee.start() - 40), callee.start())
                if callee and callee.group(1) in (WRITERS_STD if library else self.writers):
                    return 'set', None
                if callee and callee.group(1) in ('begin', 'data') and self.written_range(src, paren):
                    return 'set', None
        return 'read', None

    def written_range(self, src, paren):
        """Whether `begin(m)` or `data(m)` opening at `paren` is where an algorithm writes:
        any argument of `std::copy` and its kin but the first."""
        code = src.code
        outer = src.enclosing(src.parens, paren)
        if outer is None or not split_top(code[outer + 1:paren])[0].strip():
            return False
        callee = CALLEE.search(code, max(0, outer - 80), outer)
        return bool(callee) and callee.group(1) in OUTPUT_ALGORITHMS

    def constructor_lists(self):
        """(file, offset) of each item of a constructor's list, with its value."""
        self.inits = {}
        for src in self.sources:
            code = src.code
            for m in re.finditer(r'\)\s*(?:noexcept\s*)?:(?!:)\s*', code):
                i = m.end()
                items = []
                while True:
                    n = re.compile(r'(\w+)\s*([({])').match(code, i)
                    if not n:
                        items = None
                        break
                    opening = n.start(2)
                    close = src.close.get(opening)
                    if close is None:
                        items = None
                        break
                    items.append((n.start(1), code[opening + 1:close]))
                    k = re.compile(r'\s*([,{])\s*').match(code, close + 1)
                    if not k:
                        items = None
                        break
                    if k.group(1) == '{':
                        break
                    i = k.end()
                for at, value in items or ():
                    self.inits[(src.rel, at)] = value

    def brace_record(self, src, brace, elements):
        """The record a brace list at `brace` builds, when it can be told; a
        list of such records is ('[]', record)."""
        code = src.code
        before = code[max(0, brace - 120):brace]
        m = BRACE_OWNER.search(before)
        if m:
            record = m.group(1) if m.group(1) in self.records else m.group(2)
            if record in self.records:
                return record
        m = LIST_OF.search(before)
        if m and m.group(1).rsplit('::', 1)[-1] in self.records:
            return ('[]', m.group(1).rsplit('::', 1)[-1])
        m = ARRAY_OF.search(before)
        if m and m.group(1) in self.records:
            return ('[]', m.group(1))
        m = ADDED_TO.search(before)
        if m:
            return self.element_of(src, brace - len(before) + m.end(1), m.group(1), elements)
        if RETURNED.search(before):
            i = bisect.bisect_left(src.functions, (brace + 1,)) - 1
            if i >= 0 and src.functions[i][1] >= brace:
                head = code[src.functions[i][0]:brace]
                # `R Owner::name(`: the record before the qualified name is what is returned.
                words = re.sub(r'\w+\s*::\s*', '', head.split('(')[0])
                names = [w for w in IDENT.findall(words) if w in self.records]
                return names[-1] if names else None
            return None
        m = ASSIGNED.search(before)
        if m:
            types = self.type_before(src, brace - len(before) + m.start())
            if types and len(types) == 1:
                return next(iter(types))
            return None
        if CALL_ARGUMENT.search(before):
            paren = src.enclosing(src.parens, brace)
            if paren is not None:
                callee = CALLEE.search(code, max(0, paren - 80), paren)
                params = self.parameters.get(callee.group(1)) if callee else None
                index = len(split_top(code[paren + 1:brace])) - 1
                if callee and not (params and index < len(params) and params[index]):
                    params = self.hook_parameters(callee.group(1))
                if params and index < len(params) and params[index]:
                    return params[index]
        outer = src.enclosing(src.braces, brace)
        if outer is not None and ITEM_END.search(before):
            owner = self.brace_owner.get((src.rel, outer))
            if isinstance(owner, tuple):
                return owner[1]
        return None

    def hook_parameters(self, name):
        """The records a hook named `name` takes, when every hook of that name agrees."""
        found = None
        for member in self.by_name.get(name, ()):
            m = re.search(r'function\s*<[^<>()]*\((.*)\)\s*>\s*$', member.type_text, re.S)
            if not m:
                return None
            types = tuple(record_of_type(PARAMETER_NAME.sub('', p.strip()), self.records) for p in split_top(m.group(1)))
            if found is not None and found != types:
                return None
            found = types
        return found

    def element_of(self, src, end, name, elements):
        """The record a container named `name`, ending at `end`, holds."""
        code = src.code
        j = end - len(name)
        while j > 0 and code[j - 1].isspace():
            j -= 1
        if code[j - 1:j] == '.' or code[j - 2:j] == '->':
            owners = self.type_before(src, j - (1 if code[j - 1] == '.' else 2))
            for owner in owners or ():
                owner = self.has(owner, name)
                if owner:
                    m = ELEMENTS.search(self.members[owner][name].type_text + ' ' + name + ';')
                    if m and m.group(1).rsplit('::', 1)[-1] in self.records:
                        return m.group(1).rsplit('::', 1)[-1]
        elif name not in elements:
            held = self.element_types({self.scope_record(src, j)} - {None}, name) \
                if self.scope_record(src, j) and self.has(self.scope_record(src, j), name) else None
            if held and len(held) == 1:
                return next(iter(held))
        declared = [record for at, record in elements.get(name, ()) if at < j]
        return (declared[-1] if declared else None) or self.member_elements.get(name)

    def positional(self):
        """Brace lists that fill a record's members by position."""
        self.brace_owner = {}
        self.bound = set()  # (file, offset) of members handed to a record that holds references
        # Containers that are members, by name, when every member of that name holds one record.
        self.member_elements = {}
        self.list_aliases = {}  # `using Items = std::vector<Item>`: Items -> Item
        for src in self.sources:
            for m in LIST_ALIAS.finditer(src.code):
                held = m.group(2).rsplit('::', 1)[-1]
                if held in self.records:
                    self.list_aliases[m.group(1)] = held
        for name, members in self.by_name.items():
            held = set()
            for member in members:
                m = ELEMENTS.search(member.type_text + ' ' + name + ';')
                held.add(m.group(1).rsplit('::', 1)[-1] if m else None)
            if len(held) == 1 and None not in held and next(iter(held)) in self.records:
                self.member_elements[name] = next(iter(held))
        for src in self.sources:
            code = src.code
            # A container's name with its declarations in order: one name may be declared again
            # for another record further down (`out` in several functions).
            elements = {}
            for m in LIST_ALIAS_USE.finditer(code):
                if m.group(1) in self.list_aliases:
                    elements.setdefault(m.group(2), []).append((m.start(), self.list_aliases[m.group(1)]))
            for m in ELEMENTS.finditer(code):
                name = m.group(1).rsplit('::', 1)[-1]
                if name in self.records:
                    elements.setdefault(m.group(2), []).append((m.start(), name))
            bodies = {start for start, _, _ in src.records}
            for brace in src.braces:
                if brace in bodies:
                    continue
                last = LAST_CHAR.search(code, max(0, brace - 40), brace)
                if last and last.group(1) in ');}':
                    continue  # a block's body
                record = self.brace_record(src, brace, elements)
                if record is None:
                    continue
                self.brace_owner[(src.rel, brace)] = record
                if isinstance(record, tuple):
                    continue
                inner = code[brace + 1:src.close[brace]].strip()
                if not inner or inner.startswith('.'):
                    continue
                if record in REFERENCE_HOLDERS:
                    for item in re.finditer(r'(?:^|,)\s*(?:[\w]+\s*(?:\.|->)\s*)*(\w+)\s*(?=,|$)',
                                            code[brace + 1:src.close[brace]]):
                        self.bound.add((src.rel, brace + 1 + item.start(1)))
                count = len(split_top(inner))
                for member in self.members[record].values():
                    if member.index < count:
                        member.sets += 1
            for m in EMPLACED.finditer(code):
                record = self.element_of(src, m.end(1), m.group(1), elements)
                paren = m.end() - 1
                inner = code[paren + 1:src.close.get(paren, paren)].strip()
                if record and inner and not inner.startswith('{'):
                    count = len(split_top(inner))
                    for member in self.members[record].values():
                        if member.index < count:
                            member.sets += 1

    def run(self):
        self.constructor_lists()
        self.positional()
        kinds = {}
        for name, members in self.by_name.items():
            for member in members:
                member.kind = kind_of(member, self.enums, self.aliases)
                if member.kind:
                    kinds[name] = True
        for src in self.sources:
            for m in IDENT.finditer(src.code):
                name = m.group(0)
                if name not in kinds or (src.rel, m.start()) in self.declared_at:
                    continue
                members, (kind, value) = self.judge_use(src, m.start(), name)
                if (src.rel, m.start()) in self.bound:
                    kind = 'set'

                for member in members or ():
                    if kind == 'set' or kind == 'value' and not is_default(value, member):
                        member.sets += 1
                    elif kind == 'read':
                        member.reads += 1
        unset, unused = [], []
        for name in sorted(self.by_name):
            for member in self.by_name[name]:
                kind = member.kind
                if not kind or member.name.endswith("_for_tests"):
                    continue
                given = member.default is not None and \
                    normal(member.default) not in (EMPTY_FILLS if kind in FILLED_KINDS else EMPTY_VALUES)
                # A hook, optional, pointer, number, text or list made at its declaration is
                # connected there (a number so given is a setting held in one place); a scalar
                # without a default is given its value by whoever builds the record.
                raw_pointer = member.type_text.rstrip().endswith('*')
                if kind in {"hook", "holder", "number"} | FILLED_KINDS and given or \
                        member.default is None and (kind in ("flag", "number") or raw_pointer):
                    continue
                kind = "flag" if kind == "holder" else kind
                where = f"{member.src.rel}:{member.src.line(member.at)}"
                label = f"{member.record}::{member.name}"
                if member.sets:
                    continue
                if member.reads:
                    unset.append(f"{where}: the {kind} `{label}` is read but nothing in src/ sets it")
                else:
                    unused.append(f"{where}: the {kind} `{label}` is declared and never used")
        return report(unset + unused, open_members(self.root))


def open_members(root):
    """The members scripts/hooks_open.txt names as known and still open."""
    names = set()
    try:
        with open(os.path.join(root, "scripts", "hooks_open.txt"), encoding="utf-8") as f:
            for line in f:
                line = line.split("#", 1)[0].strip()
                if line:
                    names.add(line.split()[0])
    except FileNotFoundError:
        pass
    return names


def report(lines, known):
    """Prints the members found; fails on one the open list does not name, and on a
    name of that list the check no longer finds."""
    found = set()
    failed = False
    for line in lines:
        label = re.search(r"`([^`]*)`", line).group(1)
        found.add(label)
        if label in known:
            print("open: " + line)
        else:
            print(line)
            failed = True
    for label in sorted(known - found):
        print(f"scripts/hooks_open.txt: `{label}` is connected now: take it off the list")
        failed = True
    return 1 if failed else 0


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    return Checker(root).run()


if __name__ == "__main__":
    sys.exit(main())
