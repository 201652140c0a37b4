# cmake -DPROGRAM=<exe> -DNAME=<name> -DSECTIONS=<file> -DVERSION=<v> -DOUTPUT=<page>
#       [-DGZIP=<gzip>] -P ManPage.cmake
#
# Writes the manual page <name>(1) from the program's help: NAME from the help's
# first line ("<name>: <what it does>"), OPTIONS from `<exe> --help`, then one
# subsection per subcommand with `<exe> <subcommand> --help`.  SECTIONS is the
# rest of the page in roff (description, exit status, files, see also); the
# generated OPTIONS and COMMANDS stand at its line "@HELP@", the exit statuses
# of the help's "Exit status:" line at a line "@EXIT@".  With GZIP also
# <page>.gz, compressed without a time stamp.

cmake_policy(SET CMP0007 NEW)  # list operations keep empty elements

function(help_of out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} --help
    OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGN} --help failed (${rc}): ${err}")
  endif()
  # The usage line names the program as it was called.
  string(REPLACE "${PROGRAM}" "${NAME}" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Help text as literal roff lines: backslashes and minus signs escaped, a
# leading dot or quote made harmless.
function(roff_literal out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  # (REGEX REPLACE would match "^" again after every replacement: a newline
  # stands in for the start.)
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" text "\n${text}")
  string(SUBSTRING "${text}" 1 -1 text)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  set(${out} ".nf\n${text}\n.fi\n" PARENT_SCOPE)
endfunction()

help_of(main_help)
string(REGEX MATCH "^[^\n]*" first_line "${main_help}")
string(REPLACE "${NAME}: " "" summary "${first_line}")
string(REPLACE "-" "\\-" summary "${summary}")
string(LENGTH "${first_line}" skip)
string(SUBSTRING "${main_help}" ${skip} -1 main_body)
string(STRIP "${main_body}" main_body)

# Subcommands: the indented names under the help's "Subcommands:" heading.
set(subcommands "")
string(REGEX MATCH "\n[Ss][Uu][Bb][Cc][Oo][Mm][Mm][Aa][Nn][Dd][Ss]:\n(.*)$" listing "${main_help}")
if(listing)
  # A CMake list is split at every ";" (a summary such as "...; values change
  # only by writes" would end the listing there) and keeps what stands between
  # "[" and "]" together: only the names count, so those characters go first.
  string(REGEX REPLACE "[][;\\]" " " listing "${listing}")
  string(REPLACE "\n" ";" listing_lines "${listing}")
  list(REMOVE_AT listing_lines 0 1)  # the empty text before the heading, the heading
  foreach(line IN LISTS listing_lines)
    if(line MATCHES "^  ([A-Za-z0-9][A-Za-z0-9_-]*)( |$)")
      list(APPEND subcommands ${CMAKE_MATCH_1})
    elseif(NOT line STREQUAL "" AND NOT line MATCHES "^   ")
      break()
    endif()
  endforeach()
endif()

string(TOUPPER "${NAME}" upper)
set(page ".\\\" Made from `${NAME} --help` by cmake/ManPage.cmake.\n")
string(APPEND page ".TH ${upper} 1 \"\" \"vantorix-drivers ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\n${NAME} \\- ${summary}\n")
string(APPEND page ".SH SYNOPSIS\n.B ${NAME}\n.I command\n[\\fIoptions\\fR]\n")
roff_literal(body "${main_body}")
set(help ".SH OPTIONS\n${body}")
# The footer, the main help's last paragraph, ends every subcommand's help
# too (the subcommands inherit it): the page shows it once, under OPTIONS.
string(FIND "${main_body}" "\n\n" gap REVERSE)
set(footer "")
if(NOT gap EQUAL -1)
  string(SUBSTRING "${main_body}" ${gap} -1 footer)
  string(STRIP "${footer}" footer)
endif()
string(LENGTH "${footer}" footer_length)
if(subcommands)
  string(APPEND help ".SH COMMANDS\n")
  foreach(sub IN LISTS subcommands)
    help_of(sub_help ${sub})
    string(STRIP "${sub_help}" sub_help)
    string(LENGTH "${sub_help}" sub_length)
    math(EXPR at "${sub_length} - ${footer_length}")
    if(footer_length GREATER 0 AND at GREATER 0)
      string(SUBSTRING "${sub_help}" ${at} -1 tail)
      if(tail STREQUAL footer)
        string(SUBSTRING "${sub_help}" 0 ${at} sub_help)
      endif()
    endif()
    roff_literal(body "${sub_help}")
    string(APPEND help ".SS ${sub}\n${body}")
  endforeach()
endif()
file(READ "${SECTIONS}" sections)
string(FIND "${sections}" "@HELP@\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SECTIONS} has no line @HELP@")
endif()
string(REPLACE "@HELP@\n" "${help}" sections "${sections}")

# A line "@EXIT@" stands for the exit statuses of the help's line
# "Exit status: 0 <when>; 1 <when>; ...", one entry each, so that the page
# says what the program's help says.
string(FIND "${sections}" "@EXIT@\n" at)
if(NOT at EQUAL -1)
  if(NOT main_help MATCHES "\nExit status: ([^\n]*)")
    message(FATAL_ERROR "${SECTIONS} has a line @EXIT@, but `${NAME} --help` has no line \"Exit status: ...\"")
  endif()
  string(REGEX REPLACE "\\.$" "" statuses "${CMAKE_MATCH_1}")
  string(REGEX MATCHALL "[0-9]+ [^;]+" statuses "${statuses}")
  set(exit "")
  foreach(status IN LISTS statuses)
    string(REGEX MATCH "^([0-9]+) (.*)$" status "${status}")
    string(REPLACE "-" "\\-" when "${CMAKE_MATCH_2}")
    string(APPEND exit ".TP\n.B ${CMAKE_MATCH_1}\n${when}.\n")
  endforeach()
  string(REPLACE "@EXIT@\n" "${exit}" sections "${sections}")
endif()
string(APPEND page "${sections}")

file(WRITE "${OUTPUT}" "${page}")
if(GZIP)
  execute_process(COMMAND ${GZIP} -9 -n -c "${OUTPUT}" OUTPUT_FILE "${OUTPUT}.gz" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "gzip of ${OUTPUT} failed")
  endif()
endif()
