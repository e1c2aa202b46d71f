#include "host/encoding.h"

#include <iconv.h>

#include <cerrno>

namespace tarvix::host {

bool utf8_to_cp932(const std::string& in, std::string* out) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string buf(in.size() * 2 + 4, '\0');
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = buf.data();
    size_t dst_left = buf.size();
    const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || src_left != 0) return false;
    buf.resize(buf.size() - dst_left);
    *out = std::move(buf);
    return true;
}

}  // namespace tarvix::host
