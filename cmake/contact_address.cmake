# The mailbox players are asked to send their comments to. It is written into
# C++ string literals, the manual page's roff and the Windows readme, so it
# is held to a plain mailbox: letters, digits and . _ + - before the @, a
# domain of dot-separated labels after it. Nothing else can stand in it: no
# quote or backslash to end a literal, no < > & for markup, no space, no %
# (the story's texts hold none), no line break.
#
#   contact_address_problem(ADDRESS RESULT)   RESULT: why ADDRESS will not
#                                             do, or empty when it will
#
# Also run as a script, for its test:
#   cmake -DADDRESS=... -P contact_address.cmake   fails with the reason

set(CONTACT_ADDRESS_LOCAL_PART "[A-Za-z0-9_+-]+(\\.[A-Za-z0-9_+-]+)*")
set(CONTACT_ADDRESS_LABEL "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")

function(contact_address_problem address result)
  string(LENGTH "${address}" length)
  string(FIND "${address}" "@" at REVERSE)
  if(length EQUAL 0)
    set(problem "it is empty")
  elseif(NOT address MATCHES
         "^${CONTACT_ADDRESS_LOCAL_PART}@${CONTACT_ADDRESS_LABEL}(\\.${CONTACT_ADDRESS_LABEL})+$")
    set(problem "it is not a plain mailbox like name@example.org (letters, digits and . _ + - "
                "before the @, a domain of dot-separated labels of letters, digits and - after it)")
  elseif(length GREATER 254)
    set(problem "it is longer than a mailbox may be (254 characters)")
  elseif(at GREATER 64)
    set(problem "the part before the @ is longer than a mailbox's may be (64 characters)")
  else()
    set(problem "")
  endif()
  string(JOIN "" problem ${problem})
  set(${result} "${problem}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  contact_address_problem("${ADDRESS}" problem)
  if(problem)
    message(FATAL_ERROR "${problem}")
  endif()
endif()
