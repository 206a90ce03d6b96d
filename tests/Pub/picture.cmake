fot_test(NAME test_pub_picture
  SOURCES GPObjectsTest.cpp GPAnimatorTest.cpp QuantizerTest.cpp ZNExifTest.cpp J2kCoderTest.cpp
  DEPS fotpub_picture fotgdiplus fotwin fotrtl
  TSAN)
# The coder library is loaded by file name from the test's folder.
if(TARGET FTJ2kCoder)
  add_dependencies(test_pub_picture FTJ2kCoder)
endif()
