fot_pub_group(NAME thread
  SOURCES ZNClasses.cpp
  DEPS fotvcl fotcom fotpub_files)
