# The run target: the program and everything it loads beside it (libraries
# by file name, the display driver, the skin, the resources, the sounds),
# without the tests.  `cmake --install <build> --component run --prefix D`
# puts that tree into D; scripts/run does it for build/run/app.
set(fot_run_modules)
foreach(t XMLParser fotssl FTJ2kCoder FTIdleHooks riched20 fotwtsapi fotx11 fotshell photosmith netrelay gifsprite)
  if(TARGET ${t})
    list(APPEND fot_run_modules ${t})
  endif()
endforeach()
set(fot_run_data)
foreach(t skin_resources program_resources sound_resources emoticon_resources)
  if(TARGET ${t})
    list(APPEND fot_run_data ${t})
  endif()
endforeach()
add_custom_target(fotarin_run)
add_dependencies(fotarin_run Fotarin ${fot_run_modules} ${fot_run_data})

install(TARGETS Fotarin ${fot_run_modules}
  RUNTIME DESTINATION . COMPONENT run
  LIBRARY DESTINATION . COMPONENT run)
# The shared libraries of the platform layers they link.
install(CODE "
  file(GLOB fot_run_libs \"${FOT_BIN_DIR}/lib*.so\")
  file(INSTALL \${fot_run_libs} DESTINATION \"\${CMAKE_INSTALL_PREFIX}\")
" COMPONENT run)
# The folders the generators write beside the program.
foreach(d Skin Resources Sounds Emoticons)
  install(DIRECTORY ${FOT_BIN_DIR}/${d} DESTINATION . COMPONENT run OPTIONAL)
endforeach()
