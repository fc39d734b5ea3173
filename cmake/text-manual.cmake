# cmake -DSOURCE=page.1 -DGROFF=groff -DOUTPUT=page.txt -P text-manual.cmake: the manual page
# set as plain text (no overstrike for bold or underline), with the line ends a Windows editor
# expects.
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${SOURCE}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE failed
  COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
