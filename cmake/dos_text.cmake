# cmake -P dos_text.cmake INPUT OUTPUT: writes the text of INPUT to OUTPUT
# with every line ending in CR LF.
set(input ${CMAKE_ARGV3})
set(output ${CMAKE_ARGV4})
file(READ ${input} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${output} "${text}")
