# The picture layer: the GDI+ object layer, the octree quantizer, the EXIF
# reader, the frame animator and the binding of the JPEG 2000 coder.
fot_pub_group(NAME picture
  SOURCES GPObjects.cpp GPAnimator.cpp Quantizer.cpp ZNExif.cpp J2kCoder.cpp
  DEPS fotpub_thread fotgdiplus fotcom fotwin fotrtl)
