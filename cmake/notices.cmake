# What the program carries of other people's code, and the notices their
# licenses ask of a binary copy. Included by packaging.cmake.
#
# The link puts runtime code into the program: the GCC runtime (libstdc++,
# libgcc) when the C++ runtime is inside, the C library's start files
# always, and on Windows the mingw-w64 runtime. Each such component is
# declared here once: which linked files belong to it (by name), a file of
# it that the compiler links (so that dpkg tells which Debian packages and
# versions it came from), its license as an SPDX expression, and the notice
# text, taken verbatim from the Debian package's copyright file. From the
# list come
#
#   THIRD-PARTY-NOTICES   the notices, installed beside LICENSE;
#   third-party.json      the same as data, for the notices test (which
#                         compares it with the link map) and the release's
#                         bill of materials;
#   @third_party_copyright@, stanzas for the Debian copyright file.
#
# The link map, multiply.map beside the program, says what was linked.

target_link_options(multiply PRIVATE "LINKER:-Map=${CMAKE_CURRENT_BINARY_DIR}/multiply.map")

# The text of a copyright file from the line that starts with first up to,
# not including, the line that starts with before (or the end of the
# paragraph, when before is empty), with no trailing blank lines.
function(copyright_text out path first before)
  set(${out} "" PARENT_SCOPE)
  if(path STREQUAL "")
    return()
  endif()
  file(READ "${path}" text)
  string(FIND "\n${text}" "\n${first}" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${path} has no line '${first}': its notice cannot be copied")
  endif()
  string(SUBSTRING "${text}" ${start} -1 text)
  if(before STREQUAL "")
    string(FIND "${text}" "\n\n" end)
  else()
    string(FIND "${text}" "\n${before}" end)
  endif()
  if(NOT end EQUAL -1)
    string(SUBSTRING "${text}" 0 ${end} text)
  endif()
  string(REGEX REPLACE "\n+$" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The Debian package that holds a file the compiler links, or "" where
# there is no dpkg.
function(debian_owner out file)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${path}" path)
  execute_process(COMMAND dpkg-query -S "${path}" OUTPUT_VARIABLE owner
                  RESULT_VARIABLE status ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} "" PARENT_SCOPE)
  if(status EQUAL 0 AND owner MATCHES "^([^:, ]+)")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  endif()
endfunction()

# The copyright file of the Debian package that holds a file the compiler
# links, or "" (with a warning) where there is none to read.
function(debian_copyright out file)
  debian_owner(owner ${file})
  set(path "/usr/share/doc/${owner}/copyright")
  if(owner STREQUAL "" OR NOT EXISTS "${path}")
    message(WARNING "no Debian copyright file for ${file}: the notices will lack its license's text")
    set(path "")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
endfunction()

# The Debian packages that hold files the compiler links, as "name
# version" each, and the source package of the first, as "source
# version"; empty where there is no dpkg.
function(debian_packages packages_out source_out)
  set(packages "")
  set(source "")
  foreach(file IN LISTS ARGN)
    debian_owner(owner ${file})
    if(NOT owner STREQUAL "")
      execute_process(COMMAND dpkg-query -W "-f=\${Package} \${Version}|\${source:Package} \${source:Version}"
                      ${owner} OUTPUT_VARIABLE package)
      string(REPLACE "|" ";" package "${package}")
      list(GET package 0 binary)
      list(APPEND packages "${binary}")
      if(source STREQUAL "")
        list(GET package 1 source)
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES packages)
  set(${packages_out} "${packages}" PARENT_SCOPE)
  set(${source_out} "${source}" PARENT_SCOPE)
endfunction()

# Text as the body of a field of a Debian copyright file: each line
# indented by one space, and an empty line as " .".
function(dep5_text out text)
  string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
  string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(third_party_notices "")
set(third_party_json "[]")
set(third_party_licenses "")
set(third_party_paragraphs "")
set(third_party_comment "")

# third_party(id NAME text FILES regex PROBES file... LICENSE spdx DEBIAN_LICENSE name NOTICE text)
# FILES matches the names of the linked files that are this component's.
function(third_party id)
  cmake_parse_arguments(PARSE_ARGV 1 c "" "NAME;FILES;LICENSE;DEBIAN_LICENSE;NOTICE" "PROBES")
  debian_packages(packages source ${c_PROBES})
  set(origin "the compiler's own files")
  set(json "{}")
  if(source MATCHES "^([^ ]+) ([^ ]+)$")
    string(JSON json SET "${json}" source "\"${CMAKE_MATCH_1}\"")
    string(JSON json SET "${json}" source_version "\"${CMAKE_MATCH_2}\"")
    list(JOIN packages ", " named)
    set(origin "Debian's ${named} (source package ${source})")
    string(JSON json SET "${json}" packages "\"${named}\"")
  endif()
  string(JSON json SET "${json}" linkage "\"static\"")
  foreach(field id NAME FILES LICENSE)
    string(TOLOWER ${field} key)
    if(field STREQUAL "id")
      set(value "${id}")
    else()
      set(value "${c_${field}}")
    endif()
    string(REPLACE "\\" "\\\\" value "${value}")
    string(JSON json SET "${json}" ${key} "\"${value}\"")
  endforeach()
  string(JSON length LENGTH "${third_party_json}")
  string(JSON list SET "${third_party_json}" ${length} "${json}")
  set(third_party_json "${list}" PARENT_SCOPE)

  string(APPEND third_party_notices
    "\n\n${c_NAME}\n"
    "  from:    ${origin}\n"
    "  license: ${c_LICENSE}\n\n"
    "${c_NOTICE}\n")
  set(third_party_notices "${third_party_notices}" PARENT_SCOPE)
  string(APPEND third_party_comment "\n ${c_NAME}, from ${origin}.")
  set(third_party_comment "${third_party_comment}" PARENT_SCOPE)
  string(APPEND third_party_licenses " and ${c_DEBIAN_LICENSE}")
  set(third_party_licenses "${third_party_licenses}" PARENT_SCOPE)
  dep5_text(text "${c_NOTICE}")
  string(APPEND third_party_paragraphs "\nLicense: ${c_DEBIAN_LICENSE}\n${text}\n")
  set(third_party_paragraphs "${third_party_paragraphs}" PARENT_SCOPE)
endfunction()

# The GCC runtime: libstdc++ and libgcc, and the start and end files GCC
# adds to every program. Its license puts no duty on a program that
# carries it, but a reader should know that it is there, and under what.
debian_copyright(gcc_copyright libstdc++.a)
copyright_text(gcc_libraries "${gcc_copyright}" "The following runtime libraries" "The libbacktrace library")
copyright_text(gcc_exception "${gcc_copyright}" "GCC RUNTIME LIBRARY EXCEPTION" "libquadmath/")
third_party(gcc-runtime
  NAME "The GCC runtime libraries: libstdc++ and libgcc"
  FILES "^(libstdc\\+\\+|libsupc\\+\\+|libgcc|libgcc_eh)\\.a$|^crt(begin|end)[ST]?\\.o$"
  PROBES libstdc++.a crtbegin.o
  LICENSE "GPL-3.0-or-later WITH GCC-exception-3.1"
  DEBIAN_LICENSE "GPL-3+ with GCC-Runtime-3.1 exception"
  NOTICE "Their source is the GCC of the package named above, as its Debian source
package (apt-get source) or from the GCC project.

${gcc_libraries}

The complete text of the GNU General Public License, version 3, is in
/usr/share/common-licenses/GPL-3 on Debian systems.

${gcc_exception}")

if(MINGW)
  # mingw-w64's runtime: the start-up code, the C99 functions and number
  # conversions of libmingwex (gdtoa and the printf family), and the import
  # libraries of the system DLLs. Its licenses ask that binary copies
  # reproduce these notices in their documentation.
  debian_copyright(mingw_copyright crt2.o)
  copyright_text(zpl "${mingw_copyright}" "Files: *" "")
  copyright_text(public "${mingw_copyright}" "Files: mingw-w64-crt/crt/*" "")
  copyright_text(lucent "${mingw_copyright}" "Files: mingw-w64-crt/gdtoa/*" "")
  copyright_text(gay "${mingw_copyright}" "Files: mingw-w64-crt/gdtoa/qnan.c" "")
  third_party(mingw-w64
    NAME "The mingw-w64 runtime"
    FILES "^crt2\\.o$|^lib(mingw32|mingwex|moldname|msvcrt|kernel32|advapi32|shell32|user32)\\.a$"
    PROBES crt2.o
    LICENSE "ZPL-2.1 AND LicenseRef-Lucent AND LicenseRef-David-Gay"
    DEBIAN_LICENSE "ZPL-2.1 and Lucent and David-Gay"
    NOTICE "These are the notices of the parts of mingw-w64 that a program carries,
as the Debian package's copyright file gives them:

${zpl}

${public}

${lucent}

${gay}")
else()
  # The C library's start files (and libc_nonshared.a, where the link takes
  # anything from it) go into every program that links the C library
  # dynamically. They carry the GNU C Library's license with an exception
  # that lets them be linked into any program with no duty arising from
  # them; the shared library itself is not part of the program.
  debian_copyright(glibc_copyright crti.o)
  copyright_text(glibc "${glibc_copyright}" "* Most of the GNU C library" "* The utilities associated")
  set(glibc_exception "The start files say, in their source:

    In addition to the permissions in the GNU Lesser General Public
    License, the Free Software Foundation gives you unlimited
    permission to link the compiled version of this file with other
    programs, and to distribute those programs without any restriction
    coming from the use of this file.  (The GNU Lesser General Public
    License restrictions do apply in other respects; for example, they
    cover modification of the file, and distribution when not linked
    into another program.)")
  if(MULTIPLY_LINK STREQUAL "static")
    set(glibc_exception "This program links the whole C library statically: passed on, it owes
its users what section 6 of the GNU Lesser General Public License asks,
the library's source and the means to link the program again. The
releases of multiply link it dynamically instead.")
    set(glibc_files "^(S?crt1|crti|crtn|rcrt1)\\.o$|^lib(c|m|mvec|pthread|dl|rt|c_nonshared)\\.a$")
    set(glibc_name "The GNU C Library")
  else()
    set(glibc_files "^(S?crt1|crti|crtn|rcrt1)\\.o$|^libc_nonshared\\.a$")
    set(glibc_name "The GNU C Library's start files")
  endif()
  third_party(glibc
    NAME "${glibc_name}"
    FILES "${glibc_files}"
    PROBES crti.o
    LICENSE "LGPL-2.1-or-later"
    DEBIAN_LICENSE "LGPL-2.1+"
    NOTICE "${glibc}

${glibc_exception}")
endif()

# The C library itself is not part of the program: it is what the program
# needs of the system, Debian's glibc at the version it names or newer,
# whatever the cross compiler's own copy came from. The bill of materials
# names it, as a dependency.
set(needs "")
if(NOT MINGW AND NOT MULTIPLY_LINK STREQUAL "static")
  set(glibc "{}")
  string(JSON glibc SET "${glibc}" id "\"libc\"")
  string(JSON glibc SET "${glibc}" name "\"The GNU C Library\"")
  string(JSON glibc SET "${glibc}" source "\"glibc\"")
  string(JSON glibc SET "${glibc}" license "\"LGPL-2.1-or-later\"")
  string(JSON glibc SET "${glibc}" linkage "\"dynamic\"")
  string(JSON glibc SET "${glibc}" needs "\"${oldest_glibc}\"")
  string(JSON length LENGTH "${third_party_json}")
  string(JSON third_party_json SET "${third_party_json}" ${length} "${glibc}")
  set(needs "\nIt links the GNU C Library dynamically, and runs with version ${oldest_glibc} or newer.")
endif()

string(PREPEND third_party_notices
  "multiply ${PROJECT_VERSION} for ${CMAKE_SYSTEM_NAME} on ${CMAKE_SYSTEM_PROCESSOR}: third-party notices

The program is multiply's own code (LICENSE) linked with the components
below, each with the notice its license asks a binary copy to carry.${needs}")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/THIRD-PARTY-NOTICES" "${third_party_notices}")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/third-party.json" "${third_party_json}\n")
set(third_party_copyright "Files: usr/bin/multiply
Copyright: ${copyright_holders}
License: Expat${third_party_licenses}
Comment: The program carries these, linked into it; THIRD-PARTY-NOTICES
 beside this file has their notices.${third_party_comment}
${third_party_paragraphs}")
