# The default card-format drivers, written from their readable source by tools/carddrivers.py
# into <build>/drivers/ and, as a source, into the board library target, which puts them into
# a new board's base image.
function(rz588_default_drivers target root)
  find_program(RZ588_GENERATOR_PYTHON python3 REQUIRED)
  set(out ${CMAKE_BINARY_DIR}/drivers)
  add_custom_command(
    OUTPUT ${out}/CRD_W26.DRV ${out}/CRD_QBM.DRV ${out}/CRD_WNR.DRV ${out}/DefaultDriverFiles.cpp
    COMMAND ${RZ588_GENERATOR_PYTHON} ${root}/tools/carddrivers.py ${root}/resources/drivers/default-drivers.txt
            ${out} --cpp ${out}/DefaultDriverFiles.cpp
    DEPENDS ${root}/tools/carddrivers.py ${root}/resources/drivers/default-drivers.txt
    COMMENT "Writing the default card-format drivers")
  target_sources(${target} PRIVATE ${out}/DefaultDriverFiles.cpp)
endfunction()
