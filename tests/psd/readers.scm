; GIMP's reading of varnel's layered documents, for tests/psd/readers.py: one gimp-console
; run opens every document, writes its layer tree to a report and its merged visible
; picture to a TIFF. Each `-b` of gimp-console is a fresh interpreter, so the driver loads
; tests/layered/layers.scm and this file and calls varnel-readers in one:
;   (varnel-readers "report.txt" '(("a.psd" "a-merged.tif") ...))
; The report's lines, fields separated by tabs:
;   document PATH PRECISION         (GIMP's precision enum: 150 u8, 250 u16, 350 u32, 650 float)
;   layer ...                        (as layers.scm writes it, nothing added)
;   merged PATH   or   failed WHY
; Layers come top first, as GIMP lists them, children after their group at DEPTH + 1.

; The picture GIMP shows: hidden top-level layers removed (file-tiff-save would write
; every layer as a page), the visible ones merged, a group left alone by the merge merged
; on its own. The profile is dropped before saving (no conversion) because with a linear
; one file-tiff-save would store linear light, not the values GIMP composited.
(define (varnel-merge image out)
  (for-each (lambda (item)
              (if (= (car (gimp-item-get-visible item)) FALSE)
                  (gimp-image-remove-layer image item)))
            (vector->list (cadr (gimp-image-get-layers image))))
  (let ((merged (car (gimp-image-merge-visible-layers image CLIP-TO-IMAGE))))
    (if (= (car (gimp-item-is-group merged)) TRUE)
        (set! merged (car (gimp-image-merge-layer-group image merged))))
    (gimp-image-set-color-profile image 0 #())
    (file-tiff-save RUN-NONINTERACTIVE image merged out out 0)))

(define (varnel-document port psd out)
  (let ((image (catch #f (car (file-psd-load RUN-NONINTERACTIVE psd psd)))))
    (if (not image)
        (varnel-line port (list "document" psd "none"))
        (begin
          (varnel-line port (list "document" psd (car (gimp-image-get-precision image))))
          (varnel-tree port image (lambda (item) '()))
          (if (catch #f (begin (varnel-merge image out) #t))
              (varnel-line port (list "merged" out))
              (varnel-line port (list "failed" "merging or saving the visible layers")))
          (gimp-image-delete image)))))

(define (varnel-readers report cases)
  (let ((port (open-output-file report)))
    (for-each (lambda (c) (varnel-document port (car c) (cadr c))) cases)
    (close-output-port port)))
