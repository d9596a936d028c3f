#!/bin/sh
# Recomputes password_vectors.txt with the openssl command-line tool, independently of our code.
# Stage 1: PBKDF2-HMAC-SHA-256, 600000 iterations, 32 bytes, as lower-case hex.
# Stage 2: HMAC-SHA-256 keyed with the stage-1 text over the decimal key, as lower-case hex.
set -eu
cd "$(dirname "$0")"
iterations=600000
stage1() {
    openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt "pass:$1" -kdfopt "salt:$2" \
        -kdfopt "iter:$iterations" PBKDF2 | tr -d ':\n' | tr 'A-F' 'a-f'
}
stage2() {
    printf '%s' "$2" | openssl mac -digest SHA256 -macopt "key:$1" HMAC | tr 'A-F' 'a-f'
}
{
    echo "# stage1 <password> <salt> <stage-1 hex> / stage2 <stage-1 hex> <key> <stage-2 hex>; made by make_password_vectors.sh"
    while read -r password salt; do
        s1=$(stage1 "$password" "$salt")
        echo "stage1 $password $salt $s1"
        for key in 1 12345 2147483647; do
            echo "stage2 $s1 $key $(stage2 "$s1" "$key")"
        done
    done <<LIST
abcd tarvo-password-digest-v1
Secret12 tarvo-password-digest-v1
ABCDEFGHijklmn16 tarvo-password-digest-v1
Secret12 another-site-salt
LIST
} > password_vectors.txt
