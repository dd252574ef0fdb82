// A compression library that lacks one of the four entry points.
extern "C" {
int gzCompress(unsigned char*, unsigned long*, const unsigned char*, unsigned long) { return 0; }
int gzUnCompress(unsigned char*, unsigned long*, const unsigned char*, unsigned long) { return 0; }
int gzFileCompress(const char*, const char*) { return 0; }
}
