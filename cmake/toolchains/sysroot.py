"""Makes the sysroots of the Linux platforms: Debian's C library for each
architecture, as the archive has it now.

    python3 sysroot.py ARCH=DIR...

For each Debian architecture ARCH it downloads libc6, libc6-dev and
linux-libc-dev of that architecture, and glibc-source at the same
version, with apt-get download, and unpacks them into DIR, made anew:
the headers, libraries and start files that the platform's programs are
built with, the shared C library and its loader that qemu runs the
dynamically linked ones with, and the C library's complete source,
Debian's changes applied (usr/src/glibc), for the release. DIR gets a dpkg
database of its own (var/lib/dpkg), so that dpkg-query --admindir=...
tells which package, at which version, holds each of its files.

dpkg cannot install these beside this machine's own: libc6-dev of every
architecture must then be the same version as this machine's, and where
Debian's security archive no longer builds an architecture, it is not.
The cross compilers' own copy (libc6-dev-*-cross) is older still.

apt must know the architectures (dpkg --add-architecture ARCH, then
apt-get update). The platform toolchains find the sysroots where
cmake/toolchains/platform.cmake says (cmake -DLIST=sysroots -P
cmake/platforms.cmake lists them, as this script takes them).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

PACKAGES = ["libc6", "libc6-dev", "linux-libc-dev"]


def download(names, scratch):
    """Downloads Debian packages with apt-get, and returns their paths."""
    into = tempfile.mkdtemp(dir=scratch)
    options = ["-o", "APT::Sandbox::User=root"] if os.geteuid() == 0 else []
    subprocess.run(["apt-get", "download", "-q", *options, *names], cwd=into, check=True, stdout=subprocess.DEVNULL)
    return sorted(os.path.join(into, name) for name in os.listdir(into))


class Package:
    """A downloaded Debian package, unpacked once, with its files listed."""

    def __init__(self, deb, scratch):
        self.deb = deb
        self.tree = os.path.join(scratch, "unpacked", os.path.basename(deb))
        os.makedirs(self.tree)
        listed = subprocess.run(["dpkg-deb", "--vextract", deb, self.tree], capture_output=True, text=True,
                                check=True).stdout
        self.files = ["/." if path in ("./", ".") else "/" + path.removeprefix("./").rstrip("/")
                      for path in listed.splitlines()]
        self.control = subprocess.run(["dpkg-deb", "--field", deb], capture_output=True, text=True,
                                      check=True).stdout
        fields = dict(re.findall(r"^(\S+): (.*)$", self.control, re.MULTILINE))
        self.name, self.version = fields["Package"], fields["Version"]
        if fields.get("Multi-Arch") == "same":
            self.name += ":" + fields["Architecture"]


def unpack(packages, root):
    """Puts packages into root, with a dpkg database that lists them and
    their files, as installed."""
    admin = os.path.join(root, "var", "lib", "dpkg")
    os.makedirs(os.path.join(admin, "info"))
    with open(os.path.join(admin, "info", "format"), "w") as f:
        f.write("1\n")
    status = ""
    for package in packages:
        shutil.copytree(package.tree, root, symlinks=True, dirs_exist_ok=True)
        status += package.control.rstrip("\n") + "\nStatus: install ok installed\n\n"
        with open(os.path.join(admin, "info", f"{package.name}.list"), "w") as f:
            f.write("\n".join(package.files) + "\n")
    with open(os.path.join(admin, "status"), "w") as f:
        f.write(status)
    # A link to an absolute path (/lib64/ld64.so.2 to
    # /lib/powerpc64le-linux-gnu/ld64.so.2) would lead out of the root, to
    # this machine's own files or to nothing: it leads within, relatively.
    for directory, subdirectories, files in os.walk(root):
        for name in subdirectories + files:
            path = os.path.join(directory, name)
            if os.path.islink(path) and os.path.isabs(target := os.readlink(path)):
                os.remove(path)
                os.symlink(os.path.relpath(root + target, directory), path)


def main():
    pairs = [argument.partition("=") for argument in sys.argv[1:]]
    if not pairs or any(not arch or not root for arch, _, root in pairs):
        sys.exit("usage: sysroot.py ARCH=DIR...")
    with tempfile.TemporaryDirectory() as scratch:
        # apt-get takes seconds to start, so it is asked twice in all: for
        # the C libraries, and for the source of each of their versions.
        debs = download([f"{name}:{arch}" for arch, _, _ in pairs for name in PACKAGES], scratch)
        unpacked = [Package(deb, scratch) for deb in debs]
        versions = {package.name.split(":")[1]: package.version
                    for package in unpacked if package.name.startswith("libc6-dev:")}
        sources = {}
        for deb in download(sorted({f"glibc-source={version}" for version in versions.values()}), scratch):
            package = Package(deb, scratch)
            sources[package.version] = package
        for arch, _, root in pairs:
            packages = [p for p in unpacked if p.name.endswith(f":{arch}")] + [sources[versions[arch]]]
            fresh = root.rstrip("/") + ".new"
            shutil.rmtree(fresh, ignore_errors=True)
            unpack(packages, fresh)
            shutil.rmtree(root, ignore_errors=True)
            os.rename(fresh, root)
            print(f"{root}: Debian's C library {versions[arch]} for {arch}")


if __name__ == "__main__":
    main()
