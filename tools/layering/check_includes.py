#!/usr/bin/env python3
"""Checks the includes of the source tree against a rule file.

The program logic reaches the system only through the platform interfaces;
nothing but discipline keeps it so while all of src/ is on the include path.
This check turns the layering into a rule that fails the tests: every
#include line of a checked file is matched against the rule file's deny
patterns and its stated exceptions (see tools/layering/rules.txt for the
format). Python 3, standard library only.

Usage: check_includes.py [--root DIR] [--rules FILE]
Exit status: 0 when every include keeps to the rules, 1 when some does not
(each named as FILE:LINE), 2 when the rule file itself is wrong.
"""

from __future__ import annotations

import argparse
import os
import re
import sys
from dataclasses import dataclass, field

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".inl", ".c", ".cc", ".cpp", ".cxx")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*([<"][^>"]+[>"])')


class RuleError(Exception):
    pass


def glob_to_regex(pattern: str) -> re.Pattern[str]:
    """* matches within one path segment, ** across segments, ? one character."""
    out = []
    i = 0
    while i < len(pattern):
        if pattern.startswith("**", i):
            out.append(".*")
            i += 2
        elif pattern[i] == "*":
            out.append("[^/]*")
            i += 1
        elif pattern[i] == "?":
            out.append("[^/]")
            i += 1
        else:
            out.append(re.escape(pattern[i]))
            i += 1
    return re.compile("".join(out) + r"\Z")


@dataclass
class Pattern:
    text: str
    line: int
    regex: re.Pattern[str] = field(init=False)
    used: bool = False

    def __post_init__(self) -> None:
        self.regex = glob_to_regex(self.text)

    def matches(self, value: str) -> bool:
        return self.regex.match(value) is not None


@dataclass
class Allow:
    path: Pattern
    includes: list[Pattern]
    reason: str


@dataclass
class Rules:
    checks: list[Pattern] = field(default_factory=list)
    denies: list[Pattern] = field(default_factory=list)
    allows: list[Allow] = field(default_factory=list)
    skips: list[Pattern] = field(default_factory=list)


def split_reason(rest: str, line_no: int, directive: str) -> tuple[str, str]:
    words, sep, reason = rest.partition(" -- ")
    if not sep or not reason.strip():
        raise RuleError(f"line {line_no}: '{directive}' needs a reason after ' -- '")
    return words, reason.strip()


def parse_rules(text: str) -> Rules:
    rules = Rules()
    for line_no, raw in enumerate(text.splitlines(), start=1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        directive, _, rest = line.partition(" ")
        rest = rest.strip()
        if directive == "check":
            rules.checks += [Pattern(p, line_no) for p in rest.split()]
        elif directive == "deny":
            rules.denies += [Pattern(p, line_no) for p in rest.split()]
        elif directive == "allow":
            words, reason = split_reason(rest, line_no, directive)
            parts = words.split()
            if len(parts) < 2:
                raise RuleError(f"line {line_no}: 'allow' needs a file and at least one include")
            rules.allows.append(
                Allow(Pattern(parts[0], line_no), [Pattern(p, line_no) for p in parts[1:]], reason))
        elif directive == "skip":
            words, reason = split_reason(rest, line_no, directive)
            parts = words.split()
            if len(parts) != 1:
                raise RuleError(f"line {line_no}: 'skip' takes one path")
            rules.skips.append(Pattern(parts[0], line_no))
        else:
            raise RuleError(f"line {line_no}: unknown directive '{directive}'")
        if directive in ("check", "deny") and not rest:
            raise RuleError(f"line {line_no}: '{directive}' without patterns")
    if not rules.checks:
        raise RuleError("no 'check' line: nothing would be checked")
    return rules


def source_files(root: str) -> list[str]:
    found = []
    for dir_path, dir_names, file_names in os.walk(root):
        dir_names[:] = sorted(d for d in dir_names if not d.startswith("."))
        for name in sorted(file_names):
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(dir_path, name), root).replace(os.sep, "/"))
    return found


def first_match(patterns: list[Pattern], value: str) -> Pattern | None:
    for pattern in patterns:
        if pattern.matches(value):
            return pattern
    return None


def check_tree(root: str, rules: Rules, rules_name: str) -> tuple[list[str], int]:
    """Returns the problems found (one line each) and the number of files checked."""
    problems = []
    checked = 0
    for path in source_files(root):
        check = first_match(rules.checks, path)
        if check is None:
            continue
        check.used = True
        skip = first_match(rules.skips, path)
        if skip is not None:
            skip.used = True
            continue
        checked += 1
        allowed = [a for a in rules.allows if a.path.matches(path)]
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
            for line_no, line in enumerate(source, start=1):
                found = INCLUDE_LINE.match(line)
                if not found:
                    continue
                include = found.group(1)
                # A quoted include falls back to the system's folders and an
                # angled one may name a project header: match both spellings.
                swapped = ('<' + include[1:-1] + '>') if include[0] == '"' else ('"' + include[1:-1] + '"')
                deny = first_match(rules.denies, include) or first_match(rules.denies, swapped)
                if deny is None:
                    continue
                exception = None
                for allow in allowed:
                    exception = first_match(allow.includes, include) or first_match(allow.includes, swapped)
                    if exception is not None:
                        allow.path.used = True
                        exception.used = True
                        break
                if exception is None:
                    problems.append(
                        f"{path}:{line_no}: #include {include} is not allowed here "
                        f"(deny {deny.text}, {rules_name}:{deny.line})")
    for pattern in rules.checks:
        if not pattern.used:
            problems.append(f"{rules_name}:{pattern.line}: check {pattern.text} matches no file")
    for pattern in rules.skips:
        if not pattern.used:
            problems.append(f"{rules_name}:{pattern.line}: skip {pattern.text} matches no checked file; "
                            "drop the stale exception")
    for allow in rules.allows:
        for include in allow.includes:
            if not include.used:
                problems.append(f"{rules_name}:{include.line}: allow {allow.path.text} {include.text} "
                                "is no longer needed; drop the stale exception")
    return problems, checked


def main(argv: list[str]) -> int:
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.normpath(os.path.join(here, "..", "..")),
                        help="the tree to check (default: this repository)")
    parser.add_argument("--rules", default=os.path.join(here, "rules.txt"), help="the rule file")
    args = parser.parse_args(argv)
    rules_name = os.path.basename(args.rules)
    try:
        with open(args.rules, encoding="utf-8") as rules_file:
            rules = parse_rules(rules_file.read())
    except (OSError, RuleError) as error:
        print(f"{args.rules}: {error}", file=sys.stderr)
        return 2
    problems, checked = check_tree(args.root, rules, rules_name)
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} layering problem(s) in {checked} checked files", file=sys.stderr)
        return 1
    print(f"{checked} files keep to {rules_name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
