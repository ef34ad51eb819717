#!/usr/bin/env python3
"""Refuses a library compiled as one file whose files share a name of their own.

A name a file keeps to itself (a declaration in an anonymous namespace, a static at namespace
scope or a macro) reaches every file after it once they are compiled as one:
the same name in two files is an error at best and, for functions with other parameters, a call
that quietly goes elsewhere. Reads lines "target<TAB>source" and lists every such name."""

import collections
import re
import sys


def strip(text):
    """The code without comments, string and character literals."""
    text = re.sub(r'//[^\n]*', '', text)
    text = re.sub(r'/\*.*?\*/', '', text, flags=re.S)
    text = re.sub(r'R"(\w*)\(.*?\)\1"', '""', text, flags=re.S)
    text = re.sub(r'"(\\.|[^"\\\n])*"', '""', text)
    return re.sub(r"'(\\.|[^'\\\n])*'", "''", text)


def declared_name(head):
    """The name a declaration at namespace scope introduces, or None."""
    head = ' '.join(head.split())
    head = re.sub(r'^template\s*<[^{;]*?>\s*', '', head)
    match = re.match(r'(?:class|struct|union|enum(?:\s+class|\s+struct)?)\s+(\w+)', head)
    if match:
        return match.group(1)
    match = re.match(r'using\s+(\w+)\s*=', head)
    if match:
        return match.group(1)
    if head.startswith(('using ', 'namespace', 'extern "C"', 'static_assert', 'friend ')):
        return None
    if 'operator' in head:
        return None
    names = re.findall(r'[A-Za-z_]\w*', re.split(r'[(=\[{;]', head, maxsplit=1)[0])
    return names[-1] if names else None


def local_names(path):
    """The file's own names, each with the named namespaces around it."""
    with open(path, encoding='utf-8') as source:
        raw = source.read()
    names = {'#' + name for name in re.findall(r'^\s*#\s*define\s+(\w+)', raw, flags=re.M)}
    text = re.sub(r'^\s*#.*$', '', strip(raw), flags=re.M)
    stack = []  # per open brace: a namespace name, '' for an anonymous one, None for anything else
    head = ''
    index = 0
    while index < len(text):
        char = text[index]
        at_namespace_scope = all(scope is not None for scope in stack)
        if char == '{':
            match = re.search(r'(?:^|\s)namespace\s*([\w:]*)\s*$', head)
            if at_namespace_scope and match:
                stack.append(match.group(1))
            else:
                if at_namespace_scope:
                    record(names, stack, head, function_body=True)
                stack.append(None)
            head = ''
        elif char == '}':
            if stack:
                stack.pop()
            head = ''
        elif char == ';':
            if at_namespace_scope:
                record(names, stack, head, function_body=False)
            head = ''
        else:
            head += char
        index += 1
    return names


def record(names, stack, head, function_body):
    head = head.strip()
    if not head:
        return
    in_anonymous = '' in stack
    if not in_anonymous and not re.match(r'static\b', head):
        return
    name = declared_name(head)
    if name:
        names.add('::'.join([scope or '(anonymous)' for scope in stack] + [name]))


def main():
    sources = collections.defaultdict(list)
    with open(sys.argv[1], encoding='utf-8') as listing:
        for line in listing:
            if line.strip():
                target, path = line.rstrip('\n').split('\t')
                sources[target].append(path)
    clashes = 0
    for target, paths in sorted(sources.items()):
        owners = collections.defaultdict(list)
        for path in paths:
            for name in local_names(path):
                owners[name].append(path)
        for name, where in sorted(owners.items()):
            if len(where) > 1:
                clashes += 1
                print(f'{target}: {name.lstrip("#")} is its own name in {", ".join(where)}')
    if clashes:
        print('Rename them, or compile that library file by file (UNITY_BUILD OFF).')
        return 1
    print(f'{len(sources)} libraries compiled as one file: no file-local name shared')
    return 0


if __name__ == '__main__':
    sys.exit(main())
