# The picture classes over GDI+ and the JPEG 2000 coder, picture kinds,
# conversions and the affine transform.
fot_pub_group(NAME graphics
  SOURCES GPGraphics.cpp
  DEPS fotpub_picture fotvcl fotgdiplus fotwin fotrtl)
