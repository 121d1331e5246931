"""Builds as a distribution's builder builds: from the source tarball, as a user, without network or terminal.

The tests of the distributions' builds and recipes share this. A Builder
has a work directory of its own, made anew and handed to the user who
builds (nobody, when the test runs as root, as CI does; the caller
otherwise), with a HOME and a temporary directory inside it. Its source
is the project's source tarball, made as the release makes it, unpacked
and made read-only. Its commands run as that user, in a user and network
namespace of their own (no network but loopback), in a session of their
own (support.run) with standard input from /dev/null (no terminal), in an environment
that holds only what the builder gives, with a PATH that lacks the tools
a build root would not have (hide=): the system's own PATH, less the
dpkg tools on Fedora and Arch, or valgrind where no build dependency
brings it. closed_to_others() tells where another user could not reach
a tree handed to them.
"""

import os
import stat
import sys
import tarfile

from support import extract, fresh_directory, run, skip

NOBODY = 65534
# A build root's PATH: the system's own programs, not the caller's.
SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
# What a builder's environment keeps of the caller's: nothing of the
# project's own settings (MULTIPLY_NO_SKIP is the project's CI's), but
# CI=true where the caller has it, which must change nothing.
KEPT = ("LANG", "CI", "TERM")


def closed_to_others(path):
    """The first directory on the way to path that other users may not
    enter (a home of mode 0700, as root's is), or None: a file below it is
    out of reach of any other user it is handed to."""
    parts = os.path.abspath(path).split(os.sep)
    for count in range(1, len(parts) + 1):
        directory = os.sep.join(parts[:count]) or os.sep
        if os.path.isdir(directory) and not os.stat(directory).st_mode & stat.S_IXOTH:
            return directory
    return None


def source_tarball(source, version, into):
    """The source tarball of the tree at source, as the release makes it
    (cmake/source_tarball.py), of its tracked files as they are now,
    committed or not: its path, in into."""
    path = os.path.join(into, f"multiply-{version}.tar.gz")
    run([sys.executable, os.path.join(source, "cmake", "source_tarball.py"), "--as-is", source, path],
        "making the source tarball")
    return path


class Builder:
    def __init__(self, work, hide=()):
        self.as_root = os.geteuid() == 0
        closed = closed_to_others(work) if self.as_root else None
        if closed:
            skip(f"{closed} is closed to other users, and nobody, who builds, could not reach {work}: run it in a "
                 "tree that others may enter")
        self.work = fresh_directory(work)
        self.home = os.path.join(self.work, "home")
        self.tmp = os.path.join(self.work, "tmp")
        for path in (self.home, self.tmp):
            os.makedirs(path)
        self.path = self._path_without(hide) if hide else SYSTEM_PATH
        self.hidden = hide

    def _path_without(self, hide):
        """A directory of links to every program of the system's PATH but
        those whose names start with one of hide, as the one entry of a
        PATH."""
        directory = os.path.join(self.work, "bin")
        os.makedirs(directory)
        for entry in SYSTEM_PATH.split(os.pathsep):
            if not os.path.isdir(entry):
                continue
            for name in sorted(os.listdir(entry)):
                target = os.path.join(entry, name)
                link = os.path.join(directory, name)
                if name.startswith(tuple(hide)) or os.path.lexists(link) or not os.access(target, os.X_OK) \
                        or os.path.isdir(target):
                    continue
                os.symlink(os.path.realpath(target), link)
        return directory

    def source(self, source, version, writable=False):
        """The source tarball of the tree at source, and its unpacked tree,
        read-only for everyone unless writable (a recipe that builds in
        it): (tarball, tree)."""
        tarball = source_tarball(source, version, self.work)
        with tarfile.open(tarball) as archive:
            extract(archive, os.path.join(self.work, "source"))
        tree = os.path.join(self.work, "source", f"multiply-{version}")
        if not writable:
            read_only(tree)
        return tarball, tree

    def hand_over(self, *paths):
        """Makes the work directory, but for paths that must stay read-only,
        the building user's."""
        if not self.as_root:
            return
        keep = {os.path.realpath(path) for path in paths}
        for directory, names, files in os.walk(self.work):
            if os.path.realpath(directory) in keep:
                names[:] = []
                continue
            os.lchown(directory, NOBODY, NOBODY)
            for name in files + [n for n in names if os.path.islink(os.path.join(directory, n))]:
                os.lchown(os.path.join(directory, name), NOBODY, NOBODY)
        os.chmod(self.work, 0o755)

    def environment(self, **values):
        """The building user's environment: HOME, TMPDIR and PATH of the
        builder's, what is kept of the caller's, and values."""
        environment = {key: os.environ[key] for key in KEPT if key in os.environ}
        environment.update(HOME=self.home, TMPDIR=self.tmp, PATH=self.path, USER="builder", LOGNAME="builder")
        environment.update(values)
        return environment

    def run(self, command, what, cwd, environment, check=True):
        """Runs command as the building user, without network or terminal;
        its output, which is printed when it fails (and check)."""
        become = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] if self.as_root else []
        print(f"$ {' '.join(command)}", flush=True)
        done = run([*become, "unshare", "--user", "--map-current-user", "--net", "--", *command], what, check=check,
                   merge=True, cwd=cwd, env=environment)
        return done.stdout if check else done


def in_root(command):
    """command, as root of its own user namespace (as a package manager
    works on an empty root)."""
    return ["unshare", "--user", "--map-root-user", *command]


# pacman's settings for an empty root that no mirror serves: the package is
# given as a file, and Debian's pacman has no Arch keyring to check it by.
PACMAN_CONF = """[options]
Architecture = auto
SigLevel = Never
LocalFileSigLevel = Never
"""


def pacman_on(root, work, arch=None):
    """pacman on the empty root (for the architecture arch, if not this
    machine's), with its settings, log and cache in work."""
    database = os.path.join(root, "var", "lib", "pacman")
    os.makedirs(database)
    configuration = os.path.join(work, "pacman.conf")
    with open(configuration, "w") as f:
        f.write(PACMAN_CONF)
    return ["pacman", "--root", root, "--dbpath", database, "--config", configuration, "--noconfirm",
            "--logfile", os.path.join(work, "pacman.log"), "--cachedir", os.path.join(work, "pacman-cache"),
            *(["--arch", arch] if arch else [])]


def left_behind(root, listed):
    """The files of listed (a package manager's list of a package's paths)
    that are still in root once it has removed the package."""
    return [path for path in listed if os.path.lexists(os.path.join(root, path.lstrip("/")))
            and not os.path.isdir(os.path.join(root, path.lstrip("/")))]


def read_only(tree):
    """Takes write permission from everyone, throughout tree."""
    for directory, names, files in os.walk(tree):
        for name in files:
            path = os.path.join(directory, name)
            if not os.path.islink(path):
                os.chmod(path, os.stat(path).st_mode & ~(stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH))
        os.chmod(directory, os.stat(directory).st_mode & ~(stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH))
