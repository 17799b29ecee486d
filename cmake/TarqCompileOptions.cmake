# Compile settings shared by every target of the project: call tarq_target_defaults(<target>).

add_compile_definitions(
    QT_NO_FOREACH
    QT_NO_KEYWORDS
    QT_NO_CAST_FROM_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_STRICT_ITERATORS
)

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
if(TARQ_WERROR)
    add_compile_options(-Werror)
endif()

if(TARQ_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
