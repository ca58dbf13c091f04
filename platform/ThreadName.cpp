/*
 * Keeps a full name per thread in thread-local storage, gives the host a shortened copy, and takes
 * thread ids from the kernel.
 */
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/Thread.h"

namespace platform {

namespace {
thread_local std::string t_name = "main";
}

void SetCurrentThreadName(const std::string& name) {
  t_name = name;
  // The host shows at most 15 characters.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string CurrentThreadName() { return t_name; }

u32 CurrentThreadId() { return u32(::syscall(SYS_gettid)); }

}  // namespace platform
