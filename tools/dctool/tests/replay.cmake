# Replays messages.hex through dctool compress and expand, and a stream with a bad block.
function(run mode input expect_rc expect_out)
  execute_process(COMMAND ${DCTOOL} ${mode} INPUT_FILE ${input} OUTPUT_VARIABLE out
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL expect_rc OR NOT out STREQUAL expect_out)
    message(FATAL_ERROR "dctool ${mode} < ${input}: rc ${rc}, output:\n${out}\nwanted:\n${expect_out}")
  endif()
endfunction()

file(READ ${DIR}/messages.hex messages)
set(blocks "00616263\n030300\n0041\n")
string(APPEND blocks "02ae8930bd1c12a6f74d4732aef47b8d120201\n031403\n")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/blocks.hex "${blocks}")

run(compress ${DIR}/messages.hex 0 "${blocks}")
run(expand ${CMAKE_CURRENT_BINARY_DIR}/blocks.hex 0 "${messages}")
run(expand ${DIR}/bad.hex 1 "616263\n616263\n41\nERROR block shorter than 2 bytes\n")
