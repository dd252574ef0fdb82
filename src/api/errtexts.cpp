/*
 * Turns an error number into its text by searching a constant table from the front, so the order
 * of the rows does not matter unless a number appears twice, when the earlier row wins. The lookup
 * hands out pointers to constant strings, and the exported call copies the text for the login's
 * current error into the application's buffer. Nothing here changes the error number or the table,
 * so no call order is needed.
 */
#include "api/errtexts.h"

#include <algorithm>
#include <cstring>
#include <iterator>

// The Chinese texts are GBK (code page 936) bytes; applications get them as
// such.
const ZorErrEntry ZorErrTable[] = {
    {0, "\xcf\xb5\xcd\xb3\xd4\xcb\xd0\xd0\xd5\xfd\xb3\xa3"},  // 系统运行正常
    {1, "\xcf\xb5\xcd\xb3\xb4\xed\xce\xf3"},  // 系统错误
    {2, "\xcf\xb5\xcd\xb3\xd7\xca\xd4\xb4\xb2\xbb\xd7\xe3"},  // 系统资源不足
    {3, "\xce\xde\xd0\xa7\xb2\xce\xca\xfd"},  // 无效参数
    {4, "\xbb\xb7\xbe\xb3\xb1\xe4\xc1\xbf\xb4\xed"},  // 环境变量错
    {5, "\xb3\xac\xca\xb1"},  // 超时
    {7, "\xb2\xbb\xb4\xe6\xd4\xda"},  // 不存在
    {8, "\xbc\xd3\xc3\xdc\xca\xa7\xb0\xdc"},  // 加密失败
    {9, "\xbd\xe2\xc3\xdc\xca\xa7\xb0\xdc"},  // 解密失败
    {10, "\xd1\xb9\xcb\xf5\xca\xa7\xb0\xdc"},  // 压缩失败
    {11, "\xbd\xe2\xd1\xb9\xcb\xf5\xca\xa7\xb0\xdc"},  // 解压缩失败
    {12, "\xd7\xca\xd4\xb4\xd2\xd1\xb4\xf2\xbf\xaa"},  // 资源已打开
    {13, "\xd7\xca\xd4\xb4\xc3\xbb\xd3\xd0\xb4\xf2\xbf\xaa"},  // 资源没有打开
    {15, "\xb7\xd6\xc5\xe4\xc4\xda\xb4\xe6\xca\xa7\xb0\xdc"},  // 分配内存失败
    {21, "\xd6\xd8\xb8\xb4\xb2\xd9\xd7\xf7"},  // 重复操作
    {23, "\xc0\xe0\xd0\xcd\xb2\xbb\xc6\xa5\xc5\xe4"},  // 类型不匹配
    {24, "\xc3\xbb\xd3\xd0\xd7\xa2\xb2\xe1"},  // 没有注册
    {25, "zord\xb2\xbb\xb4\xe6\xd4\xda"},  // zord不存在
    {27, "\xd2\xd1\xbe\xad\xd7\xa2\xb2\xe1"},  // 已经注册
    {28, "\xcf\xdf\xb3\xcc\xbc\xe4\xcd\xac\xb2\xbd\xca\xa7\xb0\xdc"},  // 线程间同步失败
    {29, "\xc1\xac\xbd\xd3\xba\xcb\xd0\xc4\xca\xa7\xb0\xdc"},  // 连接核心失败
    {31, "\xba\xcb\xd0\xc4\xb4\xa6\xc0\xed\xca\xa7\xb0\xdc"},  // 核心处理失败
    {32, "QueName is invalid"},
    {33, "Msgcontent is invalid"},
    {34, "MsgLen is invalid"},
    {35, "Expiry is invalid"},
    {36, "Filename is invalid"},
    {37, "A normal operation in trans"},
    {38, "A nodename is invalid"},
    {39, "\xb2\xbb\xc4\xdc\xc1\xac\xd0\xf8\xb5\xc4\xb6\xa9\xd4\xc4"},  // 不能连续的订阅
    {40, "\xd6\xf7\xcc\xe2\xb4\xae\xce\xde\xd0\xa7"},  // 主题串无效
    // 队列中没有符合条件的消息
    {41, "\xb6\xd3\xc1\xd0\xd6\xd0\xc3\xbb\xd3\xd0\xb7\xfb\xba\xcf\xcc\xf5\xbc\xfe\xb5\xc4\xcf\xfb\xcf\xa2"},
    {42, "\xbd\xda\xb5\xe3\xb2\xbb\xcd\xa8"},  // 节点不通
    {43, "PriorNo is invalid"},
    {44, "Queue Stat is invalid"},
    {45, "no space in sndQ dataunit"},
    {46, "no space in RcvQ dataunit"},
    {47, "no space in sndQ msgdes"},
    {48, "no space in RcvQ msgdes"},
    {49, "no space in RcvBuf"},
    {105, "\xb6\xc1\xce\xc4\xbc\xfe\xca\xa7\xb0\xdc"},  // 读文件失败
    {106, "\xd0\xb4\xce\xc4\xbc\xfe\xca\xa7\xb0\xdc"},  // 写文件失败
    {108, "\xce\xc4\xbc\xfe\xb2\xbb\xb4\xe6\xd4\xda"},  // 文件不存在
    {218, "SemP\xca\xa7\xb0\xdc"},  // SemP失败
    {227, "\xcf\xf2\xba\xcb\xd0\xc4\xb7\xa2\xcb\xcd\xc7\xeb\xc7\xf3\xca\xa7\xb0\xdc"},  // 向核心发送请求失败
    {228, "\xbb\xf1\xc8\xa1\xba\xcb\xd0\xc4\xd3\xa6\xb4\xf0\xca\xa7\xb0\xdc"},  // 获取核心应答失败
    {229, "\xbb\xba\xb3\xe5\xc7\xf8\xb2\xd9\xd7\xf7\xca\xa7\xb0\xdc"},  // 缓冲区操作失败
    {230, "\xc7\xeb\xc7\xf3\xd2\xd1\xbd\xbb\xb3\xf6\xa3\xac\xbd\xe1\xb9\xfb\xce\xb4\xb6\xa8"},  // 请求已交出，结果未定
    {800, "Not JMS message"},
    {801, "Length is wrong"},
    {802, "JMS Property is empty"},
    {803, "JMS Property's type is wrong"},
    {804, "JMS Property's name is wrong"},
    {1306, "\xba\xcb\xd0\xc4\xd7\xca\xd4\xb4\xb2\xbb\xb4\xe6\xd4\xda"},  // 核心资源不存在
};
// Counted from the array itself, so a new row needs no second edit. It has to stand in this file,
// because the header declares the array without a bound and its size is unknown elsewhere.
const int ZorErrTableSize = static_cast<int>(std::size(ZorErrTable));

// The result is never null and must not be freed, since it points to a string constant.
const char* ZorErrText(int number) {
    const auto* end = std::end(ZorErrTable);
    const auto* found = std::find_if(std::begin(ZorErrTable), end,
                                     [number](const ZorErrEntry& e) { return e.number == number; });
    // A number without a row, such as 6, ends the search at the end pointer, which must not be
    // dereferenced, and gets the fallback text.
    return found != end ? found->text : kZorErrUnknown;
}

// No capacity is passed, so the caller must provide at least kZorErrTextSize bytes: the longest
// text has 28 characters, which makes 29 with the terminator. A null buffer is accepted and
// returns 0 with nothing written. A longer text in the table means raising that constant.
extern "C" int zor_getErr(ZOR_ID* id, char* buffer) {
    if (id == nullptr) return -1;
    if (buffer == nullptr) return 0;
    const char* text = ZorErrText(id->zorerrno);
    // The added one carries the terminator along: the text of number 5 has 4 bytes, so 5 are
    // copied.
    std::memcpy(buffer, text, std::strlen(text) + 1);
    return 0;
}
