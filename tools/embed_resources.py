#!/usr/bin/env python3
"""Turns content files into one resource set: a namespace of named byte blocks with a lookup.

Usage: embed_resources.py NAMESPACE OUT_HEADER OUT_SOURCE FILE...

The lookup hashes the name as the framework's binary-data generator does (31 * h + signed byte,
wrapping at 32 bits), then confirms the name itself, so a name that collides never returns
another resource.
"""
import os
import re
import sys


def resource_name(file_name: str) -> str:
    return re.sub(r"[^A-Za-z0-9_]", "_", file_name)


def name_hash(name: str) -> int:
    h = 0
    for b in name.encode("utf-8"):
        signed = b - 256 if b > 127 else b
        h = (31 * h + signed) & 0xFFFFFFFF
    return h


def c_string(text: str) -> str:
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def main() -> int:
    namespace, out_header, out_source, *files = sys.argv[1:]
    entries = []
    for path in sorted(files, key=lambda p: os.path.basename(p)):
        file_name = os.path.basename(path)
        with open(path, "rb") as f:
            data = f.read()
        entries.append((resource_name(file_name), file_name, data))

    hashes = {}
    for name, _, _ in entries:
        h = name_hash(name)
        if h in hashes:
            sys.exit(f"resource names {hashes[h]} and {name} share a hash")
        hashes[h] = name

    guard = f"PELLARO_RESOURCES_{namespace.upper()}_H"
    header = [f"#ifndef {guard}", f"#define {guard}", "", f"namespace {namespace}", "{"]
    for name, _, data in entries:
        header.append(f"    extern const char* {name};")
        header.append(f"    const int {name}Size = {len(data)};")
    header += [
        "",
        f"    const int namedResourceListSize = {len(entries)};",
        "    extern const char* namedResourceList[];",
        "    extern const char* originalFilenames[];",
        "",
        "    // Bytes of the named resource and their count in dataSizeInBytes, or nullptr and 0.",
        "    const char* getNamedResource (const char* resourceNameUTF8, int& dataSizeInBytes);",
        "",
        "    // The file a resource was made from, or nullptr.",
        "    const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8);",
        "}",
        "",
        f"#endif",
        "",
    ]

    src = [f"#include \"{namespace}.h\"", "", "#include <cstring>", "", f"namespace {namespace}", "{"]
    for index, (name, _, data) in enumerate(entries):
        body = ",".join(str(b) for b in data)
        sep = "," if data else ""
        src.append(f"static const unsigned char data{index}[] = {{ {body}{sep}0 }};")
        src.append(f"const char* {name} = (const char*) data{index};")
    src.append("")
    src.append("const char* getNamedResource (const char* resourceNameUTF8, int& numBytes)")
    src.append("{")
    src.append("    numBytes = 0;")
    src.append("    if (resourceNameUTF8 == nullptr)")
    src.append("        return nullptr;")
    src.append("    unsigned int hash = 0;")
    src.append("    for (const char* p = resourceNameUTF8; *p != 0; ++p)")
    src.append("        hash = 31u * hash + (unsigned int) (signed char) *p;")
    src.append("    switch (hash)")
    src.append("    {")
    for name, _, data in entries:
        src.append(f"        case 0x{name_hash(name):08x}u:")
        src.append(f"            if (std::strcmp (resourceNameUTF8, \"{name}\") != 0) return nullptr;")
        src.append(f"            numBytes = {len(data)};")
        src.append(f"            return {name};")
    src.append("        default: break;")
    src.append("    }")
    src.append("    return nullptr;")
    src.append("}")
    src.append("")
    src.append("const char* namedResourceList[] =")
    src.append("{")
    for name, _, _ in entries:
        src.append(f"    {c_string(name)},")
    src.append("};")
    src.append("")
    src.append("const char* originalFilenames[] =")
    src.append("{")
    for _, file_name, _ in entries:
        src.append(f"    {c_string(file_name)},")
    src.append("};")
    src.append("")
    src.append("const char* getNamedResourceOriginalFilename (const char* resourceNameUTF8)")
    src.append("{")
    src.append("    if (resourceNameUTF8 == nullptr)")
    src.append("        return nullptr;")
    src.append("    for (int i = 0; i < namedResourceListSize; ++i)")
    src.append("        if (std::strcmp (namedResourceList[i], resourceNameUTF8) == 0)")
    src.append("            return originalFilenames[i];")
    src.append("    return nullptr;")
    src.append("}")
    src.append("}")
    src.append("")

    for path, lines in ((out_header, header), (out_source, src)):
        text = "\n".join(lines)
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                if f.read() == text:
                    continue
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
