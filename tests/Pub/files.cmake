# fotwin only for the library loader, to name loaded modules.
fot_test(NAME test_pub_files
  SOURCES StrCommonTest.cpp WideFileFuncTest.cpp
  DEPS fotpub_files fotwin)
