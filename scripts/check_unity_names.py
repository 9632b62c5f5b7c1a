#!/usr/bin/env python3
"""Lists file-local names that two files of one unity batch group both define.

The libraries and the test folders are compiled in unity batches: every file of a target may
end up in one translation unit with any other. Two files defining the same file-local name
(in an anonymous namespace, or `static`) then either fail to compile or, worse, when the two
are overloads, silently call each other's function. This check fails on any such name, so a
rename happens before a batch changes what a test calls.

    scripts/check_unity_names.py [ROOT]     exit 0: none; 1: the duplicates are listed
"""
import pathlib
import re
import sys
from collections import defaultdict

ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)

# One group per unity target: each library's folder (the window is one library) and each test
# folder (one program, tests/gui split as its programs are not, so it counts as one).
GROUPS = {}
for folder in ["core", "midi", "tuning", "adaptive", "audio", "engine", "app", "gui", "plugin"]:
    GROUPS["src/" + folder] = [ROOT / "src" / folder]
for folder in sorted(p.name for p in (ROOT / "tests").iterdir() if p.is_dir()):
    GROUPS["tests/" + folder] = [ROOT / "tests" / folder]
GROUPS["fuzz"] = [ROOT / "fuzz"]

TOKEN = re.compile(r'R"(?P<d>[^(]*)\((?:.|\n)*?\)(?P=d)"|"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'|//[^\n]*|/\*(?:.|\n)*?\*/')
IDENT = re.compile(r"[A-Za-z_]\w*")
# Overloads by design: each file prints its own types in test messages.
ALLOWED = {"PrintTo"}
KEYWORDS = {"const", "constexpr", "inline", "static", "noexcept", "override", "operator",
            "unsigned", "signed", "long", "short", "int", "double", "float", "char", "bool",
            "void", "auto", "std", "template", "typename", "return", "if", "for", "while"}


def strip(text):
    return TOKEN.sub(lambda m: " " if m.group(0).startswith("/") else '""', text)


def local_names(path):
    """Names defined at namespace scope inside an anonymous namespace, or declared static there."""
    text = strip(path.read_text(encoding="utf-8", errors="replace"))
    text = re.sub(r"^\s*#.*$", "", text, flags=re.M)
    names = set()
    stack = []  # "anon", "ns:<name>" or "block"
    statement = ""
    i = 0
    while i < len(text):
        c = text[i]
        if c == "{":
            head = statement.strip()
            m = re.fullmatch(r"(?:inline\s+)?namespace(\s+[\w:]+)?\s*", head)
            at_namespace_scope = all(s != "block" for s in stack)
            if m:
                stack.append("ns:" + m.group(1).strip() if m.group(1) else "anon")
            else:
                if at_namespace_scope:
                    record(head, stack, names)
                stack.append("block")
            statement = ""
        elif c == "}":
            if stack:
                stack.pop()
            statement = ""
        elif c == ";":
            if all(s != "block" for s in stack):
                record(statement.strip(), stack, names)
            statement = ""
        else:
            statement += c
        i += 1
    return names


def record(head, stack, names):
    if not head:
        return
    scope = "::".join("{anon}" if s == "anon" else s[3:] for s in stack)
    local = "anon" in stack or re.match(r"(template\s*<[^>]*>\s*)?static\b", head)
    # Using-declarations and aliases may repeat; a conflicting one fails to compile anyway.
    if not local or head.startswith("using") or head.startswith("namespace"):
        return
    m = re.match(r"(?:template\s*<.*>\s*)?(?:class|struct|enum(?:\s+class)?|union)\s+(\w+)", head, re.S)
    if m:
        names.add((scope, m.group(1)))
        return
    cut = len(head)
    for ch in "(=[{":
        k = head.find(ch)
        if k != -1:
            cut = min(cut, k)
    if re.match(r"(TEST|TYPED_TEST|INSTANTIATE_)\w*\s*$", head[:cut]):
        return  # the test framework's macros
    words = [w for w in IDENT.findall(head[:cut]) if w not in KEYWORDS]
    if words and "operator" not in head[:cut]:
        names.add((scope, words[-1]))


def main():
    found = False
    for group, folders in GROUPS.items():
        owners = defaultdict(list)
        for folder in folders:
            if not folder.is_dir():
                continue
            for path in sorted(folder.rglob("*.cpp")):
                for scope, name in local_names(path):
                    if name in ALLOWED:
                        continue
                    owners[(scope, name)].append(path.relative_to(ROOT).as_posix())
        for (scope, name), files in sorted(owners.items()):
            if len(files) > 1:
                found = True
                where = f"{scope}::{name}" if scope else name
                print(f"{group}: '{where}' is file-local in {', '.join(files)}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
