/* floor_start's work (open count.in, read a block of it, create count.out
   and write a byte), built as count is: static-PIE on musl with count's
   hardening, and its relocated data made read-only at start, as count's
   start-up must do where musl's does not. With PARTS 0 it is the floor
   floor_start_pie; each bit of PARTS adds a part of count's own work
   besides, so that bench/startup.sh can say what each part costs:
     1  SIGPIPE and SIGXFSZ ignored (os::set_up_process)
     2  the standard streams the process was started without found, in one
        poll of all three (the same)
     4  each file's type asked and its exclusive flock taken, count.out
        emptied only once locked (os::open_file) */
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum { signals = 1, handles = 2, locks = 4 };

static int protect_relro(struct dl_phdr_info *info, size_t size, void *data) {
  (void)size;
  (void)data;
  const unsigned long page = (unsigned long)sysconf(_SC_PAGESIZE);
  for (size_t i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
    if (segment->p_type != PT_GNU_RELRO) continue;
    const unsigned long start = (info->dlpi_addr + segment->p_vaddr) & ~(page - 1);
    const unsigned long end = (info->dlpi_addr + segment->p_vaddr + segment->p_memsz) & ~(page - 1);
    if (end > start) (void)mprotect((void *)start, end - start, PROT_READ);
  }
  return 1;
}

static int open_locked(const char *name, int flags) {
  int fd = open(name, flags | O_NOCTTY, 0666);
  if (fd < 0 || !(PARTS & locks)) return fd;
  struct stat status;
  if (fstat(fd, &status) != 0 || (S_ISREG(status.st_mode) && flock(fd, LOCK_EX | LOCK_NB) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

int main(void) {
  char buffer[BLOCK_SIZE];
  dl_iterate_phdr(protect_relro, 0);
  if (PARTS & signals) {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
  }
  if (PARTS & handles) {
    struct pollfd streams[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    (void)poll(streams, 3, 0);
  }
  int fd = open_locked("count.in", O_RDONLY);
  if (fd < 0) return 2;
  ssize_t got = read(fd, buffer, sizeof buffer);
  close(fd);
  fd = open_locked("count.out", (PARTS & locks) ? O_WRONLY | O_CREAT : O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) return 5;
  if ((PARTS & locks) && ftruncate(fd, 0) != 0) return 5;
  char digit = (char)('0' + (got > 0 ? 1 : 0));
  if (write(fd, &digit, 1) != 1) return 101;
  close(fd);
  return 0;
}
