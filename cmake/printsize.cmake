# cmake -DFILE=PATH -P printsize.cmake: prints the size of a built file.
file(SIZE "${FILE}" size)
math(EXPR kib "(${size} + 1023) / 1024")
message(STATUS "${FILE}: ${size} bytes (${kib} KiB)")
