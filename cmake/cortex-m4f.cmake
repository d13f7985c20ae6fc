# What every piece of code built for the Cortex-M4F shares: the image and the benchmark's comparison
# images compile the same sources, so they must compile them the same way.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

# Images are built with exactly the flags below, whatever the build type asks for.
foreach(config DEBUG RELEASE MINSIZEREL RELWITHDEBINFO)
  set(CMAKE_CXX_FLAGS_${config} "")
  set(CMAKE_EXE_LINKER_FLAGS_${config} "")
endforeach()

set(BRINDLE_CPU_FLAGS -mcpu=cortex-m4 -mthumb -mfpu=fpv4-sp-d16 -mfloat-abi=hard)
set(BRINDLE_TARGET_CXX_FLAGS
  ${BRINDLE_CPU_FLAGS}
  -Os -g
  -fno-exceptions -fno-rtti
  -Wall -Wextra -Werror
  -ffunction-sections -fdata-sections
  # Keep RAM-initialisation and scanning loops as loops: there is no library to call.
  -fno-tree-loop-distribute-patterns
  # Identical routines (the terminal handlers) must stay distinct, each at its own address.
  -fno-ipa-icf
  -fno-lto)
