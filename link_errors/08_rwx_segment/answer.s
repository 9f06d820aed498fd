# answer() in hand-written assembly, placed in a section of its own that is writable as
# well as executable ("awx"), as code that patches itself would ask for.
	.section	.note.GNU-stack,"",@progbits
	.section	.patchable,"awx",@progbits
	.globl	answer
	.type	answer, @function
answer:
	movl	$42, %eax
	ret
