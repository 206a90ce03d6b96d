// The program's icon resources as pictures of the controls that show them.
#pragma once

class TPicture;

// Puts the program's icon resource Id at Size x Size into Picture; false
// (the picture left alone) when the resource is missing.
bool LoadIconPicture(TPicture* Picture, int Id, int Size);
