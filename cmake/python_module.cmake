# kavrin_python_module(<target> <output root> <sdk library>)
# Builds the extension module tovix_kavrin.kavrindriver under <output root>/tovix_kavrin,
# next to a copy of the package's Python files, so that <output root> can go on PYTHONPATH.
# The module holds no SDK of its own: it links the shared <sdk library> (libkavrin.so, or for
# the tests the same objects on the simulated bus), found from the build tree through the
# module's RPATH, so that a process that also loads that library has one SDK.
file(GLOB KAVRIN_PY_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tovix_kavrin/*.cpp)
file(GLOB KAVRIN_PY_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tovix_kavrin/*.py)

function(kavrin_python_module target outroot sdklib)
  Python3_add_library(${target} MODULE WITH_SOABI ${KAVRIN_PY_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${target} PRIVATE Python3::NumPy ${sdklib} Threads::Threads)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME kavrindriver
    LIBRARY_OUTPUT_DIRECTORY ${outroot}/tovix_kavrin)
  foreach(f ${KAVRIN_PY_FILES})
    get_filename_component(name ${f} NAME)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${f} ${outroot}/tovix_kavrin/${name})
  endforeach()
endfunction()
