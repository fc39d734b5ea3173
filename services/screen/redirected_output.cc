/*
 * Gathers printed bytes in one static buffer and hands them to the sink when the next piece would
 * pass the current limit, or on a flush. Plain text enters through streamText, which rewrites line
 * ends; formed bytes enter through streamRoom and commitStream, or skip the buffer in
 * streamFormed. These paths keep the bytes in order and move the same column.
 */
#include "services/screen/redirected_output.h"

#include <cstring>

namespace paginum {
namespace {

bool streaming = false;
ByteSink streamSink = nullptr;
int column = 1;

char streamBuffer[streamBufferSize];
std::size_t streamLength = 0;
bool streamWritten = false;  // a write has gone to the sink since stream mode began

std::size_t heldAtMost() {
  return streamWritten ? streamBufferSize : firstStreamWrite;
}

void writeToSink(std::string_view bytes) {
  streamWritten = true;
  streamSink(bytes);
}

void streamOut(std::string_view bytes) {
  if (streamLength + bytes.size() > heldAtMost()) flushStream();
  // The limit is read again because a flush may raise it: with 10 bytes held and 70,000 arriving
  // before any write, the 10 leave and the 70,000 are buffered.
  if (bytes.size() >= heldAtMost()) {
    writeToSink(bytes);
    return;
  }
  std::memcpy(streamBuffer + streamLength, bytes.data(), bytes.size());
  streamLength += bytes.size();
}

// The column after bytes in their written form.
void followStreamBytes(std::string_view bytes) {
  std::size_t tail = bytes.size();
  while (tail > 0 && bytes[tail - 1] != '\r' && bytes[tail - 1] != '\n') --tail;
  // Without a line end the column runs on; otherwise only the tail counts: "ab\r\ncd" gives column
  // 3.
  if (tail == 0) {
    column += static_cast<int>(bytes.size());
  } else {
    column = 1 + static_cast<int>(bytes.size() - tail);
  }
}

}  // namespace

void enterStreamMode(ByteSink sink) {
  streaming = true;
  streamSink = sink;
}

void leaveStreamMode() {
  streaming = false;
  streamSink = nullptr;
  column = 1;
  streamLength = 0;
  streamWritten = false;
}

bool inStreamMode() {
  return streaming;
}

int streamColumn() {
  return column;
}

void streamLineEnd() {
  streamOut("\r\n");
  column = 1;
}

void streamText(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    streamOut(text.substr(start, i - start));
    column += static_cast<int>(i - start);
    streamLineEnd();
    start = i + 1;
  }
  streamOut(text.substr(start));
  column += static_cast<int>(text.size() - start);
}

// Nothing is reserved, so no other output may come before commitStream, which appends at this same
// offset.
char* streamRoom(std::size_t size) {
  if (streamLength + size > heldAtMost()) flushStream();
  return streamBuffer + streamLength;
}

void commitStream(std::size_t count) {
  followStreamBytes(std::string_view(streamBuffer + streamLength, count));
  streamLength += count;
}

void streamFormed(std::string_view bytes) {
  if (bytes.empty()) return;
  // Bytes held were printed earlier and must leave first.
  flushStream();
  followStreamBytes(bytes);
  writeToSink(bytes);
}

void flushStream() {
  if (streamLength == 0) return;
  const std::size_t length = streamLength;
  // Bytes that failed are not tried again by the end of the run.
  streamLength = 0;
  writeToSink(std::string_view(streamBuffer, length));
}

}  // namespace paginum
