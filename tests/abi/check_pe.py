#!/usr/bin/env python3
"""Reads a built ZOLT.dll and fails unless it is what the library promises
its hosts: nothing of its own runs when it is loaded or unloaded, it imports
nothing but the processor-feature query, it holds no writable state, and it
says what it is in its version resource.

    check_pe.py DLL --machine i386|amd64 --version X.Y.Z [--strip STRIP --stripped COPY]

It reads the linked DLL or the stripped one a package holds; with --strip,
it also strips a copy of DLL to COPY with STRIP and checks that. Every
fault found is reported, not only the first.
"""
import argparse
import struct
import subprocess
import sys

import pefile

MACHINES = {"i386": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"],
            "amd64": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]}

# Code, read-only data, exports, imports, the version resource and the base
# relocations; on x64 also the unwind tables, without which a fault inside
# ZOLT cannot be unwound by the host's handler or debugger. Writable data
# (.data, .bss), the C runtime's initialiser tables (.CRT, .ctors) and
# thread-local storage (.tls) are all faults.
SECTIONS = {".text", ".rdata", ".edata", ".idata", ".rsrc", ".reloc"}
UNWIND_SECTIONS = {".pdata", ".xdata"}

IMPORTS = [("kernel32.dll", "IsProcessorFeaturePresent")]

COPYRIGHT = "Copyright (c) 2026 the zolt authors, MIT licence"


class Dll:
    def __init__(self, path):
        with open(path, "rb") as file:
            self.data = file.read()
        self.pe = pefile.PE(data=self.data)
        self.wide = self.pe.FILE_HEADER.Machine == MACHINES["amd64"]
        self.strings_offset = None
        header = self.pe.FILE_HEADER
        if header.PointerToSymbolTable:
            self.strings_offset = header.PointerToSymbolTable + 18 * header.NumberOfSymbols

    def string(self, offset):
        start = self.strings_offset + offset
        return self.data[start:self.data.index(b"\0", start)].decode()

    def section_name(self, section):
        # Names longer than eight bytes are "/offset" into the string table.
        name = section.Name.rstrip(b"\0").decode()
        if name.startswith("/") and self.strings_offset is not None:
            return self.string(int(name[1:]))
        return name

    def symbols(self):
        """The COFF symbol table: name -> RVA."""
        header = self.pe.FILE_HEADER
        found = {}
        index = 0
        while index < header.NumberOfSymbols:
            entry = header.PointerToSymbolTable + 18 * index
            raw, value, section, _, _, aux = struct.unpack_from("<8sIhHBB", self.data, entry)
            if raw[:4] == b"\0\0\0\0":
                name = self.string(struct.unpack_from("<I", raw, 4)[0])
            else:
                name = raw.rstrip(b"\0").decode()
            if 0 < section <= len(self.pe.sections):
                found[name] = self.pe.sections[section - 1].VirtualAddress + value
            index += 1 + aux
        return found

    def word(self, rva):
        size = 8 if self.wide else 4
        return int.from_bytes(self.pe.get_data(rva, size), "little", signed=True), size

    def lists_at_end_of_text(self):
        """Where the constructor and destructor lists are in a stripped DLL:
        ld's script ends .text with them (the C runtime's .fini and
        .gcc_exc would follow). Walks back from the end: 0, destructors,
        -1, 0, constructors, -1. Returns the two lists' RVAs, or None."""
        text = next((section for section in self.pe.sections if section.Name.rstrip(b"\0") == b".text"), None)
        if text is None:
            return None
        _, size = self.word(text.VirtualAddress)
        rva = text.VirtualAddress + text.Misc_VirtualSize - size
        heads = []
        for _ in range(2):
            if self.word(rva)[0] != 0:
                return None
            while self.word(rva)[0] != -1:
                rva -= size
                if rva < text.VirtualAddress:
                    return None
            heads.append(rva)
            rva -= size
        return {"__CTOR_LIST__": heads[1], "__DTOR_LIST__": heads[0]}

    def list_entries(self, rva):
        """A constructor or destructor list as ld lays it out: -1, the
        entries, 0."""
        head, size = self.word(rva)
        entries = []
        if head != -1:
            return None
        rva += size
        while True:
            value, _ = self.word(rva)
            if value == 0:
                return entries
            entries.append(value)
            rva += size


def check(dll, machine, version):
    pe = dll.pe
    faults = []

    if pe.FILE_HEADER.Machine != MACHINES[machine]:
        faults.append(f"machine is {pe.FILE_HEADER.Machine:#x}, not {machine}")
    if not pe.is_dll():
        faults.append("not a DLL")

    # The loader calls nothing in the DLL: no entry point, no TLS callbacks.
    entry = pe.OPTIONAL_HEADER.AddressOfEntryPoint
    if entry != 0:
        faults.append(f"has an entry point at {entry:#x}: code of the DLL runs at load and unload")
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    tls = directories[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_TLS"]]
    if tls.VirtualAddress or tls.Size:
        faults.append("has a TLS directory (thread-local storage, TLS callbacks)")

    names = [dll.section_name(section) for section in pe.sections]
    allowed = SECTIONS | (UNWIND_SECTIONS if machine == "amd64" else set())
    # A debug build's DWARF sections hold nothing the DLL runs with.
    extra = [name for name in names if name not in allowed and not name.startswith(".debug_")]
    if extra:
        faults.append(f"has sections {extra}; only {sorted(allowed)} belong in it")
    missing = sorted(allowed - {".reloc"} - set(names))
    if missing:
        faults.append(f"lacks sections {missing}")

    imports = []
    for module in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        for function in module.imports:
            name = function.name.decode() if function.name else f"#{function.ordinal}"
            imports.append((module.dll.decode().lower(), name))
    if imports != IMPORTS:
        shown = ", ".join(f"{module}!{name}" for module, name in imports)
        faults.append(f"imports [{shown}]; only kernel32.dll!IsProcessorFeaturePresent belongs "
                      "(a memset or memcpy the compiler made of a loop shows up here)")
    for directory in ("IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT", "IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT"):
        if directories[pefile.DIRECTORY_ENTRY[directory]].Size:
            faults.append(f"has a {directory[len('IMAGE_DIRECTORY_ENTRY_'):].lower()} directory")

    # x64: every export is covered by an unwind entry.
    if machine == "amd64":
        exception = directories[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXCEPTION"]]
        table = pe.get_data(exception.VirtualAddress, exception.Size) if exception.Size else b""
        ranges = [struct.unpack_from("<II", table, offset) for offset in range(0, len(table) - 11, 12)]
        exports = pe.DIRECTORY_ENTRY_EXPORT.symbols if hasattr(pe, "DIRECTORY_ENTRY_EXPORT") else []
        for export in exports:
            if not any(begin <= export.address < end for begin, end in ranges):
                faults.append(f"export {export.name.decode()} has no unwind entry in .pdata")

    # Static constructors and destructors: ld gathers them into lists inside
    # .text that only the C runtime's start-up code walks. Without it, an
    # initialiser links without a word and never runs.
    # A stripped DLL (as packaged) has no symbol table to find them by.
    symbols = dll.symbols() if dll.strings_offset is not None else dll.lists_at_end_of_text() or {}
    for kind, name in (("constructor", "__CTOR_LIST__"), ("destructor", "__DTOR_LIST__")):
        if name not in symbols:
            faults.append(f"has no {name} to check")
            continue
        entries = dll.list_entries(symbols[name])
        if entries is None:
            faults.append(f"{name} is not a list ld made")
        elif entries:
            faults.append(f"has {len(entries)} static {kind}(s), which nothing will run")
    # Pseudo-relocations (data imported without dllimport) would need the
    # runtime's relocator; the linker refuses them too.
    if symbols.get("__RUNTIME_PSEUDO_RELOC_LIST__") != symbols.get("__RUNTIME_PSEUDO_RELOC_LIST_END__"):
        faults.append("has pseudo-relocations, which nothing will apply")

    faults += check_version(pe, version)
    return faults


def check_version(pe, version):
    faults = []
    major, minor, patch = (int(part) for part in version.split("."))
    fixed = getattr(pe, "VS_FIXEDFILEINFO", None)
    if not fixed:
        return ["has no version resource"]
    fixed = fixed[0]
    expected = ((major << 16) | minor, patch << 16)
    for field in ("File", "Product"):
        found = (getattr(fixed, f"{field}VersionMS"), getattr(fixed, f"{field}VersionLS"))
        if found != expected:
            faults.append(f"{field}Version is {found[0] >> 16}.{found[0] & 0xffff}."
                          f"{found[1] >> 16}.{found[1] & 0xffff}, not {version}.0")
    if fixed.FileType != 2:  # VFT_DLL
        faults.append(f"version resource file type is {fixed.FileType}, not a DLL")

    strings = {}
    for info in getattr(pe, "FileInfo", []):
        for block in info:
            for table in getattr(block, "StringTable", []):
                strings.update({key.decode(): value.decode() for key, value in table.entries.items()})
    expected_strings = {
        "FileVersion": version,
        "ProductVersion": version,
        "ProductName": "zolt",
        "OriginalFilename": "ZOLT.dll",
        "InternalName": "ZOLT",
        "LegalCopyright": COPYRIGHT,
    }
    for key, value in expected_strings.items():
        if strings.get(key) != value:
            faults.append(f"version string {key} is {strings.get(key)!r}, not {value!r}")
    if not strings.get("FileDescription"):
        faults.append("version resource has no FileDescription")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dll")
    parser.add_argument("--machine", choices=sorted(MACHINES), required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--strip")
    parser.add_argument("--stripped")
    arguments = parser.parse_args()

    files = [arguments.dll]
    if arguments.strip:
        subprocess.run([arguments.strip, "-o", arguments.stripped, arguments.dll], check=True)
        files.append(arguments.stripped)
    status = 0
    for path in files:
        faults = check(Dll(path), arguments.machine, arguments.version)
        for fault in faults:
            print(f"{path}: {fault}")
        if faults:
            status = 1
        else:
            print(f"{path}: no entry point, no TLS, sections and imports as shipped, version {arguments.version}")
    return status


if __name__ == "__main__":
    sys.exit(main())
