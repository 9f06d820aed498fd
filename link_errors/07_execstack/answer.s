# answer() in hand-written assembly, without a .note.GNU-stack section.
	.text
	.globl	answer
	.type	answer, @function
answer:
	movl	$42, %eax
	ret
