# Turns a text file into a header that defines it as one string constant, so
# that a file such as the schema stays the single source of its text.
#   cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P EmbedText.cmake
file(READ "${INPUT}" content)
set(delimiter "embedded")
file(WRITE "${OUTPUT}"
  "#pragma once\nnamespace quorvane {\ninline constexpr char ${NAME}[] = R\"${delimiter}(${content})${delimiter}\";\n}\n")
