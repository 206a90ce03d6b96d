fot_test(NAME test_pub_graphics
  SOURCES GPGraphicsTest.cpp Jpeg2kTest.cpp GraphicUtilsTest.cpp
  DEPS fotpub_graphics fotpub_picture fotpub_files fotvcl fotgdiplus fotwin fotrtl)
# The coder library is loaded by file name from the test's folder.
if(TARGET FTJ2kCoder)
  add_dependencies(test_pub_graphics FTJ2kCoder)
endif()
add_dependencies(test_pub_graphics program_resources)
# Nothing but the picture classes and drawing helpers: the layer starts GDI+
# by itself, whatever the linker keeps.
fot_test(NAME test_pub_picture_start
  SOURCES PictureStartTest.cpp
  DEPS fotpub_graphics fotpub_picture fotpub_files fotvcl fotgdiplus fotwin fotrtl)
