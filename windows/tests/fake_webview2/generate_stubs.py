#!/usr/bin/env python3
"""Writes, from the WebView2 SDK header, one class per ICoreWebView2* interface that implements
every pure virtual of the interface's whole inheritance chain by returning E_NOTIMPL (through
fake_webview2::not_implemented, which logs the call). A fake class derives from the stub of the
deepest interface it answers and overrides only what it uses; `answers(iid)` tells
QueryInterface which identifiers the chain covers.
Usage: generate_stubs.py WebView2.h OUTPUT_HEADER"""
import os
import re
import sys

INTERFACE = re.compile(
    r'MIDL_INTERFACE\("[0-9a-fA-F-]+"\)\s*\n\s*(\w+)\s*:\s*public\s+(\w+)\s*\{\s*public:(.*?)\n\s*\};',
    re.S)
METHOD = re.compile(r'virtual\s+(?:/\*.*?\*/\s*)?(\w+)\s+STDMETHODCALLTYPE\s+(\w+)\s*\((.*?)\)\s*=\s*0;',
                    re.S)
COMMENT = re.compile(r'/\*.*?\*/', re.S)


def parameter_types(text):
    """The parameter list with the names dropped: the stubs use none of them."""
    text = COMMENT.sub('', text).strip()
    if text in ('', 'void'):
        return ''
    types = []
    for parameter in text.split(','):
        parameter = ' '.join(parameter.split())
        name = re.search(r'\w+$', parameter)
        if not name or name.start() == 0:
            raise ValueError(f'unexpected parameter: {parameter!r}')
        types.append(parameter[:name.start()].strip())
    return ', '.join(types)


def parse(header_text):
    interfaces = {}
    for name, base, body in INTERFACE.findall(header_text):
        methods = [(result, method, parameter_types(parameters))
                   for result, method, parameters in METHOD.findall(body)]
        interfaces[name] = (base, methods)
    return interfaces


def chain(interfaces, name):
    """The interface and its bases up to (not including) IUnknown, deepest first."""
    names = []
    while name != 'IUnknown':
        if name not in interfaces:
            raise ValueError(f'{name} derives from an interface the header does not define')
        names.append(name)
        name = interfaces[name][0]
    return names


def generate(interfaces):
    lines = ['// Generated at build time from the WebView2 SDK header by generate_stubs.py: do not edit.',
             '#pragma once',
             '#include <windows.h>',
             '',
             '#include "WebView2.h"',
             '',
             'namespace fake_webview2 {',
             '',
             '// Logs a call that the fake does not implement and answers E_NOTIMPL.',
             'HRESULT not_implemented(const char* method) noexcept;',
             '']
    count = 0
    for name in sorted(interfaces):
        if not name.startswith('ICoreWebView2'):
            continue
        names = chain(interfaces, name)
        lines.append(f'class {name}_stub : public {name} {{')
        lines.append(' public:')
        lines.append('  static bool answers(REFIID iid) noexcept {')
        tests = ' ||\n           '.join(f'IsEqualIID(iid, IID_{n})' for n in names + ['IUnknown'])
        lines.append(f'    return {tests};')
        lines.append('  }')
        for owner in reversed(names):
            for result, method, types in interfaces[owner][1]:
                lines.append(f'  {result} STDMETHODCALLTYPE {method}({types}) override {{')
                lines.append(f'    return not_implemented("{owner}::{method}");')
                lines.append('  }')
                count += 1
        lines.append('};')
        lines.append('')
    lines.append('}  // namespace fake_webview2')
    lines.append('')
    return '\n'.join(lines), count


def main(header, output):
    with open(header, encoding='utf-8') as f:
        interfaces = parse(f.read())
    if not any(n.startswith('ICoreWebView2') for n in interfaces):
        sys.exit(f'generate_stubs.py: no ICoreWebView2 interface found in {header}')
    text, _ = generate(interfaces)
    # Written beside and renamed into place, so an interrupted build leaves no half header.
    temporary = output + '.tmp'
    with open(temporary, 'w', encoding='utf-8') as f:
        f.write(text)
    os.replace(temporary, output)


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
