#pragma once
// Small text tools shared by all three libraries: the hexadecimal dump to the host
// trace, packed delimited lists, and one-line helpers. All are reentrant.

#include <string>
#include <string_view>

// Writes a header line and a hexadecimal dump of `length` bytes to the host trace.
// `title`, `sourceFile` and `function` may be null. Answers 0.
int SnapHex(const unsigned char* data, int length, const char* title, const char* sourceFile,
            const char* function, int line);

// Packed lists: "<count><d>" then each item followed by <d>; delimiters inside an item
// are doubled, an empty item is written as `blank`, an item starting with `blank` gets
// one more in front.
using PackItemReader = int (*)(void* context, int index, std::string& item);
using UnpackItemReceiver = void (*)(void* context, int index, const char* item);

void PackWithDelimeters(PackItemReader reader, void* context, std::string& result, char delimiter,
                        char blank);
// Answers the point in `text` where the list ended; null when `text` holds no delimiter.
const char* UnpackWithDelimeters(UnpackItemReceiver receiver, void* context, const char* text,
                                 char delimiter, char blank);

// Copies `text` into a caller's buffer of `size` characters: cut to size - 1 and always
// terminated; nothing happens without a buffer or room. The one way names and values
// reach the fixed buffers of the item interface.
void CMCopyText(char* buffer, int size, std::string_view text);

// Equal texts when letters are compared without their case (settings such as "YES").
bool CMEqualsIgnoringCase(std::string_view a, std::string_view b);

char* TranslateToUpper(char* text);
void RemoveTrailingBlanks(char*& text);
void NT_GetName(char* buffer, int size);
unsigned long ConvertExternalHexToBin(const char* text);
void tabSetA_Z(char* table);
void tabSeta_z(char* table);
void tabSet0_9(char* table);
void tabSet_S1(char* table);

// Whether the two texts are equal when letters are compared without case (settings
// such as "YES" are read that way).
bool CMSameIgnoringCase(std::string_view a, std::string_view b);
