fot_test(NAME test_pub_graphics
  SOURCES GPGraphicsTest.cpp
  DEPS fotpub_graphics fotpub_picture fotvcl fotgdiplus fotwin fotrtl)
