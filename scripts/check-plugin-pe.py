#!/usr/bin/python3
"""Checks a Windows build of Quorlin.plugin: a 64-bit (PE32+, x86-64) DLL that exports
nothing and carries exactly the version information the plug-in declares.

    /usr/bin/python3 scripts/check-plugin-pe.py build-windows/plugins/Quorlin.plugin

Uses Debian's python3-pefile, so run it with the system's own Python. Prints each
difference and exits 1 if there is any."""

import sys

import pefile

IMAGE_FILE_MACHINE_AMD64 = 0x8664
PE32_PLUS_MAGIC = 0x20B
IMAGE_FILE_DLL = 0x2000

FIXED_PART = {
    "Signature": 0xFEEF04BD,
    "FileVersionMS": 0x00010000,  # 1.0
    "FileVersionLS": 0x00000000,  # .0.0
    "ProductVersionMS": 0x00010000,
    "ProductVersionLS": 0x00000000,
    "FileFlagsMask": 0x3F,
    "FileFlags": 0x0,
    "FileOS": 0x4,  # VOS__WINDOWS32
    "FileType": 0x2,  # VFT_DLL
    "FileSubtype": 0x0,
}
TRANSLATION = "0x0409 0x04b0"  # US English, code page 1200 (UTF-16)
STRING_TABLE = b"040904b0"
ENTRIES = [
    ("FileDescription", "Quorlin plugin"),
    ("FileVersion", "1, 0, 0, 0"),
    ("InternalName", "Quorlin"),
    ("OriginalFilename", "Quorlin.plugin"),
    ("ProductName", "Quorlin"),
    ("ProductVersion", "1, 0, 0, 0"),
    ("APIVersion", "7"),
]


def differences(path):
    pe = pefile.PE(path)
    found = []

    if pe.FILE_HEADER.Machine != IMAGE_FILE_MACHINE_AMD64:
        found.append(f"machine is {pe.FILE_HEADER.Machine:#x}, not x86-64 ({IMAGE_FILE_MACHINE_AMD64:#x})")
    if pe.OPTIONAL_HEADER.Magic != PE32_PLUS_MAGIC:
        found.append(f"optional header magic is {pe.OPTIONAL_HEADER.Magic:#x}, not PE32+ ({PE32_PLUS_MAGIC:#x})")
    if not pe.FILE_HEADER.Characteristics & IMAGE_FILE_DLL:
        found.append(f"characteristics {pe.FILE_HEADER.Characteristics:#x} lack the DLL flag ({IMAGE_FILE_DLL:#x})")

    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if exports is not None:
        names = [(symbol.name or b"").decode(errors="replace") or f"ordinal {symbol.ordinal}" for symbol in exports.symbols]
        if names or exports.struct.NumberOfFunctions or exports.struct.NumberOfNames:
            found.append(f"exports {exports.struct.NumberOfFunctions} functions: {', '.join(names)}")

    fixed = getattr(pe, "VS_FIXEDFILEINFO", [])
    if len(fixed) != 1:
        found.append(f"{len(fixed)} version resources, not 1")
        return found
    for field, expected in FIXED_PART.items():
        actual = getattr(fixed[0], field)
        if actual != expected:
            found.append(f"fixed part: {field} is {actual:#x}, not {expected:#x}")

    string_tables, translations = [], []
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            string_tables.extend(info.StringTable)
        elif info.Key == b"VarFileInfo":
            for var in info.Var:
                translations.extend(var.entry.items())
        else:
            found.append(f"unexpected version block {info.Key!r}")
    if translations != [(b"Translation", TRANSLATION)]:
        found.append(f"translations are {translations}, not [Translation {TRANSLATION}]")
    if [table.LangID for table in string_tables] != [STRING_TABLE]:
        found.append(f"string tables are {[table.LangID for table in string_tables]}, not [{STRING_TABLE!r}]")
    else:
        entries = [(name.decode(), value.decode()) for name, value in string_tables[0].entries.items()]
        if entries != ENTRIES:
            found.append(f"string entries are {entries},\n  not {ENTRIES}")
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    path = sys.argv[1]
    try:
        found = differences(path)
    except (OSError, pefile.PEFormatError) as error:
        print(f"check-plugin-pe: {path}: {error}", file=sys.stderr)
        return 1
    for difference in found:
        print(f"check-plugin-pe: {path}: {difference}", file=sys.stderr)
    if found:
        return 1
    print(f"check-plugin-pe: {path}: PE32+ x86-64 DLL, no exports, version information as declared")
    return 0


if __name__ == "__main__":
    sys.exit(main())
