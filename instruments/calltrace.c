/*
 * Preloaded into the game by the tests and the benchmark: records the library
 * calls the program's own code makes, and can make one of them fail, so the
 * shipped program is tested and measured without any switch of its own.
 *
 *   CALLTRACE_FILE=path   append "seconds call detail" lines, one per call
 *   CALLTRACE_FAIL=name   that call reports failure instead of running
 *
 * Mounting and loading also record how long they took, in seconds.
 * Only calls made from the main program are recorded or failed; the
 * libraries' calls among themselves pass through untouched.
 */
#include <dlfcn.h>
#include <link.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <allegro5/allegro.h>
#include <physfs.h>

static FILE *traceFile;
static const char *failName;
static uintptr_t programStart, programEnd;

static int FindProgram(struct dl_phdr_info *info, size_t size, void *data)
{
    (void)size;
    (void)data;
    /* The first object listed is the main program. */
    for (int i = 0; i < info->dlpi_phnum; ++i)
    {
        const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
        if (segment->p_type == PT_LOAD && (segment->p_flags & PF_X))
        {
            programStart = info->dlpi_addr + segment->p_vaddr;
            programEnd = programStart + segment->p_memsz;
        }
    }
    return 1;
}

/* Runs as the tracer is loaded, before the program's main and its threads. */
__attribute__((constructor)) static void Setup(void)
{
    dl_iterate_phdr(FindProgram, NULL);
    const char *path = getenv("CALLTRACE_FILE"); /* NOLINT(concurrency-mt-unsafe): no other thread yet */
    if (path && *path)
    {
        traceFile = fopen(path, "a");
        if (traceFile && setvbuf(traceFile, NULL, _IOLBF, 0) != 0)
        {
            (void)fclose(traceFile);
            traceFile = NULL;
        }
    }
    failName = getenv("CALLTRACE_FAIL"); /* NOLINT(concurrency-mt-unsafe): no other thread yet */
}

static int FromProgram(const void *caller)
{
    return (uintptr_t)caller >= programStart && (uintptr_t)caller < programEnd;
}

static double Now(void)
{
    struct timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now); /* cannot fail for this clock */
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

static void Record(const void *caller, const char *name, const char *format, ...)
{
    if (!FromProgram(caller) || !traceFile)
        return;
    struct timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now); /* cannot fail for this clock */
    /* A trace line that cannot be written shows as a missing call in the test. */
    (void)fprintf(traceFile, "%lld.%09ld %s", (long long)now.tv_sec, now.tv_nsec, name);
    if (format)
    {
        (void)fputc(' ', traceFile);
        va_list args;
        va_start(args, format);
        (void)vfprintf(traceFile, format, args);
        va_end(args);
    }
    (void)fputc('\n', traceFile);
}

static int ShouldFail(const void *caller, const char *name)
{
    return FromProgram(caller) && failName && strcmp(failName, name) == 0;
}

static void *Real(const char *name)
{
    void *function = dlsym(RTLD_NEXT, name);
    if (!function)
    {
        (void)fprintf(stderr, "calltrace: no %s\n", name);
        abort();
    }
    return function;
}

#define CALLER __builtin_return_address(0)
#define REAL(name) ((__typeof__(&(name)))Real(#name))

/* Status lines, so that they can be ordered among the library calls. */
int puts(const char *text) /* NOLINT(readability-inconsistent-declaration-parameter-name): glibc's is __s */
{
    Record(CALLER, __func__, "%s", text);
    return REAL(puts)(text);
}

bool al_install_system(int version, int (*atexit_ptr)(void (*)(void)))
{
    Record(CALLER, __func__, "%d.%d.%d %s", version >> 24, (version >> 16) & 255, (version >> 8) & 255,
           atexit_ptr ? "atexit" : "no-atexit");
    if (ShouldFail(CALLER, __func__))
        return false;
    return REAL(al_install_system)(version, atexit_ptr);
}

void al_uninstall_system(void)
{
    Record(CALLER, __func__, NULL);
    REAL(al_uninstall_system)();
}

ALLEGRO_DISPLAY *al_create_display(int w, int h)
{
    Record(CALLER, __func__, "%dx%d", w, h);
    if (ShouldFail(CALLER, __func__))
        return NULL;
    return REAL(al_create_display)(w, h);
}

void al_set_window_title(ALLEGRO_DISPLAY *display, const char *title)
{
    Record(CALLER, __func__, "%s", title);
    REAL(al_set_window_title)(display, title);
}

ALLEGRO_TIMER *al_create_timer(double speed)
{
    Record(CALLER, __func__, "%.17g", speed);
    if (ShouldFail(CALLER, __func__))
        return NULL;
    return REAL(al_create_timer)(speed);
}

ALLEGRO_EVENT_QUEUE *al_create_event_queue(void)
{
    Record(CALLER, __func__, NULL);
    if (ShouldFail(CALLER, __func__))
        return NULL;
    return REAL(al_create_event_queue)();
}

ALLEGRO_EVENT_SOURCE *al_get_display_event_source(ALLEGRO_DISPLAY *display)
{
    Record(CALLER, __func__, NULL);
    /* cppcheck-suppress CastIntegerToAddressAtReturn ; it does not follow __typeof__ */
    return REAL(al_get_display_event_source)(display);
}

ALLEGRO_EVENT_SOURCE *al_get_timer_event_source(ALLEGRO_TIMER *timer)
{
    Record(CALLER, __func__, NULL);
    /* cppcheck-suppress CastIntegerToAddressAtReturn ; it does not follow __typeof__ */
    return REAL(al_get_timer_event_source)(timer);
}

void al_register_event_source(ALLEGRO_EVENT_QUEUE *queue, ALLEGRO_EVENT_SOURCE *source)
{
    Record(CALLER, __func__, NULL);
    REAL(al_register_event_source)(queue, source);
}

void al_set_physfs_file_interface(void)
{
    Record(CALLER, __func__, NULL);
    REAL(al_set_physfs_file_interface)();
}

int PHYSFS_init(const char *argv0)
{
    Record(CALLER, __func__, "%s", argv0 ? argv0 : "null");
    if (ShouldFail(CALLER, __func__))
        return 0;
    return REAL(PHYSFS_init)(argv0);
}

int PHYSFS_mount(const char *dir, const char *mountPoint, int append)
{
    const double start = Now();
    const int result = ShouldFail(CALLER, __func__) ? 0 : REAL(PHYSFS_mount)(dir, mountPoint, append);
    Record(CALLER, __func__, "%s %s %d -> %d %.9f", dir, mountPoint ? mountPoint : "null", append, result,
           Now() - start);
    return result;
}

bool al_init_image_addon(void)
{
    Record(CALLER, __func__, NULL);
    if (ShouldFail(CALLER, __func__))
        return false;
    return REAL(al_init_image_addon)();
}

ALLEGRO_FILE *al_fopen(const char *path, const char *mode)
{
    ALLEGRO_FILE *file = REAL(al_fopen)(path, mode);
    Record(CALLER, __func__, "%s %s -> %s", path, mode, file ? "ok" : "null");
    return file;
}

bool al_fclose(ALLEGRO_FILE *file)
{
    Record(CALLER, __func__, NULL);
    return REAL(al_fclose)(file);
}

// The benchmark's reference loads its picture from a plain file.
ALLEGRO_BITMAP *al_load_bitmap(const char *path)
{
    const double start = Now();
    ALLEGRO_BITMAP *bitmap = REAL(al_load_bitmap)(path);
    Record(CALLER, __func__, "%s -> %s %.9f", path, bitmap ? "ok" : "null", Now() - start);
    return bitmap;
}

ALLEGRO_BITMAP *al_load_bitmap_f(ALLEGRO_FILE *file, const char *ident)
{
    const double start = Now();
    ALLEGRO_BITMAP *bitmap = REAL(al_load_bitmap_f)(file, ident);
    Record(CALLER, __func__, "%s -> %s %.9f", ident ? ident : "null", bitmap ? "ok" : "null", Now() - start);
    return bitmap;
}

ALLEGRO_BITMAP *al_create_bitmap(int w, int h)
{
    ALLEGRO_BITMAP *bitmap = REAL(al_create_bitmap)(w, h);
    const char *kind = "null";
    if (bitmap)
        kind = al_get_bitmap_flags(bitmap) & ALLEGRO_VIDEO_BITMAP ? "video" : "memory";
    Record(CALLER, __func__, "%dx%d -> %s", w, h, kind);
    return bitmap;
}

void al_start_timer(ALLEGRO_TIMER *timer)
{
    Record(CALLER, __func__, NULL);
    REAL(al_start_timer)(timer);
}

bool al_get_next_event(ALLEGRO_EVENT_QUEUE *queue, ALLEGRO_EVENT *event)
{
    const bool taken = REAL(al_get_next_event)(queue, event);
    /* Polls that find nothing are far too many to record. */
    if (taken)
        Record(CALLER, __func__, "%u", event->type);
    return taken;
}

void al_wait_for_event(ALLEGRO_EVENT_QUEUE *queue, ALLEGRO_EVENT *event)
{
    REAL(al_wait_for_event)(queue, event);
    Record(CALLER, __func__, "%u", event->type);
}

void al_clear_to_color(ALLEGRO_COLOR color)
{
    unsigned char r, g, b;
    al_unmap_rgb(color, &r, &g, &b);
    Record(CALLER, __func__, "%u %u %u", r, g, b);
    REAL(al_clear_to_color)(color);
}

void al_flip_display(void)
{
    REAL(al_flip_display)();
    Record(CALLER, __func__, NULL);
}

/* Seen only where Allegro is built into the program (the Linux tarball's):
 * its presents, for the benchmark's first frame. Declared here to keep GLX's
 * headers out; Display * and GLXDrawable as they are passed. */
void glXSwapBuffers(void *display, unsigned long drawable);
void glXSwapBuffers(void *display, unsigned long drawable)
{
    REAL(glXSwapBuffers)(display, drawable);
    Record(CALLER, __func__, NULL);
}

int PHYSFS_deinit(void)
{
    Record(CALLER, __func__, NULL);
    return REAL(PHYSFS_deinit)();
}

/* The destroyers, recorded by their names alone. `type` is a type, which
 * parentheses would break. */
/* NOLINTBEGIN(bugprone-macro-parentheses) */
#define RECORDED_DESTROY(name, type)                                                                                   \
    void name(type *object)                                                                                            \
    {                                                                                                                  \
        Record(CALLER, #name, NULL);                                                                                   \
        REAL(name)(object);                                                                                            \
    }
/* NOLINTEND(bugprone-macro-parentheses) */
RECORDED_DESTROY(al_destroy_timer, ALLEGRO_TIMER)
RECORDED_DESTROY(al_destroy_display, ALLEGRO_DISPLAY)
RECORDED_DESTROY(al_destroy_event_queue, ALLEGRO_EVENT_QUEUE)
RECORDED_DESTROY(al_destroy_bitmap, ALLEGRO_BITMAP)

void al_shutdown_image_addon(void)
{
    Record(CALLER, __func__, NULL);
    REAL(al_shutdown_image_addon)();
}
