fot_test(NAME test_pub_picture
  SOURCES GPObjectsTest.cpp QuantizerTest.cpp ZNExifTest.cpp
  DEPS fotpub_picture fotgdiplus fotrtl)
