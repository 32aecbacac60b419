/*
 * Host pushes append to one shared queue that program reads drain from the front, passing
 * instruction boundaries as they poll.
 */
#include "platform/keyboard.h"

#include <deque>

#include "platform/machine.h"

namespace pc {
namespace {

std::deque<uint8_t>& Queue() {
    static std::deque<uint8_t> queue;
    return queue;
}

}  // namespace

bool KeyWaiting() {
    InstructionBoundary(Boundary::Poll);
    return !Queue().empty();
}

char TakeKey() {
    while (Queue().empty()) InstructionBoundary(Boundary::Poll);
    const uint8_t key = Queue().front();
    Queue().pop_front();
    // The key is already copied and popped, so a push or clear during this boundary cannot change
    // it.
    InstructionBoundary(Boundary::Action);
    return static_cast<char>(key);
}

void PushKey(uint8_t ch) {
    Queue().push_back(ch);
    NoteActivity();
}

void PushExtendedKey(uint8_t scanCode) {
    // F1 takes two TakeKey calls: 0, then 59.
    Queue().push_back(0);
    Queue().push_back(scanCode);
    NoteActivity();
}

void ClearKeyboard() { Queue().clear(); }

}  // namespace pc
