// The framework's JPEG loader includes libjpeg's header inside a namespace of its own, once the
// Windows headers are in. The library's configuration then leaves `boolean` to the Windows
// headers, which declare it outside that namespace, and the loader names it inside. Declare it
// there as the library was built with it; repeating the same typedef is allowed.
typedef unsigned char boolean;
#include_next <jpeglib.h>
