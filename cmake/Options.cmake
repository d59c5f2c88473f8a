# Shared compiler flags for our own targets. Third-party headers are pulled in as
# SYSTEM includes, so -Werror only judges our code.
add_library(vesk_flags INTERFACE)
add_library(vesk::flags ALIAS vesk_flags)

if(MSVC)
    target_compile_options(vesk_flags INTERFACE /W4 /permissive- /utf-8 $<$<BOOL:${VESK_WERROR}>:/WX>)
    # std::getenv and friends are what the portable code calls.
    target_compile_definitions(vesk_flags INTERFACE _CRT_SECURE_NO_WARNINGS NOMINMAX)
else()
    target_compile_options(vesk_flags INTERFACE
        -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
        $<$<BOOL:${VESK_WERROR}>:-Werror>
        # A section per function and datum, so the program's link can leave out what it never
        # calls (copies of header code that other files' copies replaced, unused members).
        -ffunction-sections -fdata-sections)
endif()

if(VESK_SANITIZE)
    set(_san_flags -fsanitize=${VESK_SANITIZE} -fno-omit-frame-pointer)
    if(VESK_SANITIZE MATCHES "address|undefined")
        # Stop at the first report so CI fails loudly instead of limping on.
        list(APPEND _san_flags -fno-sanitize-recover=all)
    endif()
    if(VESK_SANITIZE MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # clang checks arithmetic on a null pointer, which RapidJSON's stack does harmlessly
        # (the fuzz build is the clang one that needs this).
        add_compile_options(-fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/fuzz/client/ubsan.ignore)
    endif()
    if(VESK_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # g++ 12 warns that TSan does not model asio's atomic_thread_fence; with -Werror that
        # would stop every file that includes websocketpp.
        list(APPEND _san_flags -Wno-tsan)
    endif()
    add_compile_options(${_san_flags})
    add_link_options(${_san_flags})
endif()
