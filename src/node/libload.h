// Loading a library that lies outside the system (the exit library, the
// compression library) by its file name.
#pragma once

// dlopen of "$ZORHOMEDIR/lib/<fileName>" when ZORHOMEDIR is an absolute
// directory (a relative one would resolve against the current directory),
// then of the bare file name through the loader's own search, which never
// looks in the current directory by itself. The handle, or null.
void* LoadNodeLibrary(const char* fileName);
