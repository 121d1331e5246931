/* The C library's getenv, changed: the relink test puts it into a copy of
   a sysroot's libc.a in place of the library's own, as doc/relinking.md
   says, and the program linked against that copy must then carry the
   marker below and answer as before. It includes nothing, so that it
   compiles the same for every architecture. */

extern char **__environ;

static const char marker[] = "multiply, linked with a changed getenv";

char *getenv(const char *name)
{
    /* The marker is compared with, so that it stays in the program. */
    if (name == 0 || name == marker)
        return 0;
    unsigned long length = 0;
    while (name[length] != '\0' && name[length] != '=')
        length++;
    for (char **entry = __environ; entry != 0 && *entry != 0; entry++) {
        const char *text = *entry;
        unsigned long i = 0;
        while (i < length && text[i] == name[i])
            i++;
        if (i == length && text[i] == '=')
            return (char *)text + length + 1;
    }
    return 0;
}
