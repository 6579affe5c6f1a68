#!/usr/bin/env python3
"""Checks the bills of materials of a release folder: each is valid against the committed SPDX
schema subset, and names exactly the libraries its package really links.

  check_sbom.py RELEASE_DIR [WINDOWS_BUILD WINDOWS_PREFIX]

Linux: the executable's and the .deb's programs' DT_NEEDED libraries, by the Debian packages that
hold them, against the documents' packages. Windows (when its build is given): the static
libraries from WINDOWS_PREFIX on the programs' link lines against the documents' statically linked
components, and the programs' DLL imports, which must all be Windows' own.
"""
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
# A static library of the Windows build, by the component the documents name it.
STATIC_COMPONENT = {"libz": "zlib", "libbrotlidec": "brotli", "libbrotlienc": "brotli",
                    "libbrotlicommon": "brotli", "libsodium": "libsodium", "libcurl": "curl",
                    "libzip": "libzip"}
HEADER_ONLY = {"nlohmann-json", "asio"}

failures = []


def fail(text):
    failures.append(text)


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def components(doc, relationship):
    ids = {r["relatedSpdxElement"] for r in doc["relationships"]
           if r["relationshipType"] == relationship}
    return {p["name"] for p in doc["packages"] if p["SPDXID"] in ids}


def owners(elf):
    found = set()
    for library in re.findall(r"^\s*NEEDED\s+(\S+)", run("objdump", "-p", elf), re.M):
        found.add(run("dpkg", "-S", "*/" + library).splitlines()[0].split(":")[0])
    return found


def compare(what, listed, linked):
    if listed != linked:
        fail(f"{what}: the document lists {sorted(listed - linked)} that is not linked and "
             f"leaves out {sorted(linked - listed)}")


def main(argv):
    release = argv[1]
    with open(os.path.join(HERE, "spdx-2.3-subset.schema.json"), encoding="utf-8") as f:
        schema = json.load(f)
    docs = {}
    for path in sorted(glob.glob(os.path.join(release, "*.spdx.json"))):
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        for error in jsonschema.Draft202012Validator(schema).iter_errors(doc):
            fail(f"{os.path.basename(path)}: {error.json_path}: {error.message}")
        docs[os.path.basename(path)[: -len(".spdx.json")]] = doc
    packages = [n for n in os.listdir(release)
                if not n.endswith((".minisig", ".spdx.json")) and n not in ("latest.json", "SHA256SUMS")]
    for name in packages:
        if name not in docs:
            fail(f"{name}: no bill of materials")

    for name, doc in docs.items():
        path = os.path.join(release, name)
        if name.endswith(".deb"):
            with tempfile.TemporaryDirectory() as tree:
                run("dpkg-deb", "-x", path, tree)
                linked = set()
                for elf in run("find", tree, "-type", "f", "-perm", "-u+x").split():
                    if open(elf, "rb").read(4) == b"\x7fELF":
                        linked |= owners(elf)
            depends = {re.split(r"[\s(]", d.strip())[0]
                       for d in run("dpkg-deb", "-f", path, "Depends").split(",")}
            compare(name, components(doc, "DEPENDS_ON"), depends)
            missing = linked - depends
            if missing:
                fail(f"{name}: links libraries of {sorted(missing)} but does not depend on them")
        elif name.endswith((".msi", ".exe")):
            if len(argv) < 4:
                continue
            build, prefix = argv[2], argv[3]
            program = "orvane_msi" if name.endswith(".msi") else "orvane_nsis"
            # The link line, and the response files CMake hands the linker its libraries in.
            link = ""
            for part in glob.glob(os.path.join(build, "CMakeFiles", f"{program}.dir", "link*")):
                with open(part, encoding="utf-8") as f:
                    link += f.read()
            static = {STATIC_COMPONENT[lib]
                      for lib in re.findall(re.escape(prefix) + r"/lib/(lib\w+)\.a", link)
                      if lib in STATIC_COMPONENT}
            compare(name, components(doc, "STATIC_LINK") - HEADER_ONLY, static)
            if components(doc, "CONTAINS") != {"Microsoft.Web.WebView2"}:
                fail(f"{name}: the web view's loader is not listed")
            exe = os.path.join(build, "packaging", program[len("orvane_"):], "orvane.exe")
            sysroot = "/usr/x86_64-w64-mingw32/lib"
            for dll in re.findall(r"DLL Name: (\S+)", run("objdump", "-p", exe)):
                base = dll.lower()[: -len(".dll")]
                if not os.path.exists(os.path.join(sysroot, f"lib{base}.a")):
                    fail(f"{name}: imports {dll}, which is neither Windows' own nor listed")
        else:
            compare(name, components(doc, "DYNAMIC_LINK"), owners(path))

    for text in failures:
        print("check_sbom: " + text, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
