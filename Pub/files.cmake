fot_pub_group(NAME files
  SOURCES StrCommon.cpp WideFileUtils.cpp WideFileFunc.cpp
  DEPS fotrtl)
