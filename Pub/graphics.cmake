# The picture classes over GDI+ and the JPEG 2000 coder, picture kinds,
# conversions and the affine transform.
fot_pub_group(NAME graphics
  SOURCES GPGraphics.cpp Jpeg2k.cpp GraphicUtils.cpp
  DEPS fotpub_picture fotpub_files fotvcl fotgdiplus fotwin fotrtl turbojpeg)
